#ifndef CHAT_SERVER_LOOP_STOP_SIGNALS_H_
#define CHAT_SERVER_LOOP_STOP_SIGNALS_H_

#include "base/status.h"
#include "base/unique_fd.h"

/// Turns SIGTERM and SIGINT from signals that kill the process into a
/// descriptor an event loop can watch: blocks both in the calling thread
/// (threads it starts later inherit that) and sets `*fd` to a
/// close-on-exec signalfd that becomes readable once one arrives. Call it
/// before starting any thread.
Status BlockStopSignals(UniqueFd* fd);

/// The same for SIGHUP, the signal that asks a daemon to read its files
/// again: it no longer kills the process, and `*fd` becomes readable
/// once it arrives.
Status BlockReloadSignal(UniqueFd* fd);

/// Reads every signal waiting on the signalfd `fd`: several that came
/// before are taken as one.
void TakeSignals(int fd);

#endif  // CHAT_SERVER_LOOP_STOP_SIGNALS_H_
