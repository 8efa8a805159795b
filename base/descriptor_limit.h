#ifndef CHAT_BASE_DESCRIPTOR_LIMIT_H_
#define CHAT_BASE_DESCRIPTOR_LIMIT_H_

#include <sys/resource.h>

/// Raises this process's soft limit on open descriptors to its hard
/// limit: every connection takes one. Returns the soft limit now in
/// force, 0 when it cannot be read.
rlim_t RaiseDescriptorLimit();

#endif  // CHAT_BASE_DESCRIPTOR_LIMIT_H_
