/*
 * Reads one byte per call, passing ReadSome's result through unchanged.
 */
#include "client/byte_source.h"

#include "base/fd_io.h"

int DescriptorSource::TakeByte(unsigned char* byte) {
  return static_cast<int>(ReadSome(fd_, byte, 1));
}
