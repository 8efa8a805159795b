#ifndef CHAT_CLIENT_CLIENT_H_
#define CHAT_CLIENT_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/byte_source.h"
#include "client/connection.h"
#include "client/connector.h"
#include "client/link.h"
#include "client/output.h"
#include "client/tls_conn.h"
#include "client/word_input.h"

/// The one record of the program: where the chat server is, the user's
/// name, the connection and the current mode. Two flows use it: the
/// receiver task reads `conn` and writes `output` (and touches nothing
/// else); the main flow runs the menu and the modes, is the only writer
/// on `conn` and writes `output` too, which keeps their writes apart.
class Client {
 public:
  /// A client that talks to the server through `conn` and shows
  /// everything through `output`; both must outlive it. Prompts read
  /// standard input until ReadFrom says otherwise.
  Client(Connection* conn, Output* output) : conn(conn), output(*output) {}

  std::string ServerIp;    ///< the host text as the user gave it
  int64_t ServerPort = 0;  ///< the port as the user gave it
  /// The name from -name or the last rename; sent again after every new
  /// connection when not empty.
  std::string Name;

  /// The receiver task: copies every chunk the server sends to the
  /// output (standard output, in the program), one write per read,
  /// until the stream ends or fails. On a
  /// terminal, control characters are shown instead of obeyed; at the
  /// input line, the end of the stream is told.
  /// When the client keeps connected, a connection that ends is made
  /// again, and the copying goes on.
  void DealResponse();

  /// The main loop: the menu, then the chosen mode, until the choice 0.
  void Run();

  /// Mode 1: each word typed goes to everybody, until "exit".
  void PublicChat();

  /// Mode 2: asks who is online, then sends words to one chosen user.
  void PrivateChat();

  /// Asks the server for the users online; reports a failed write.
  void SelectUsers();

  /// Mode 3: reads a new user name and sends it to the server.
  void UpdateName();

  /// Makes the prompts read from `source` (the input line at a terminal)
  /// instead of standard input. Call before Run; `source` must outlive
  /// the client.
  void ReadFrom(ByteSource* source) { input.emplace(source); }

  /// Makes every prompt read one whole line (-lines) instead of one word.
  void ReadWholeLines() { wholeLines = true; }

  /// Sends the rename request for `Name`, when there is one: what the
  /// client does right after connecting. Reports a failed write.
  void SendName();

  /// At the input line: from now on the client connects again whenever
  /// the connection ends, and what the modes send waits in a queue
  /// rather than hold up the prompts (see Link). Call before the
  /// receiver starts; only for a client made by NewClient.
  void KeepConnected();

  /// Before the program ends: gives queued requests up to `limit` to go
  /// out while a connection stands.
  void Drain(std::chrono::milliseconds limit);

 private:
  /// Shows the menu and reads a choice: true with `flag` set when it lies
  /// from 0 to 3; false, after the range message, otherwise.
  bool menu();
  /// Reads the next value of a prompt into `target`: a word, or the whole
  /// line with -lines.
  ScanOutcome ReadText(std::string* target);
  /// Copies what the connection sends until it ends (true, once told) or
  /// the output fails (false).
  bool Receive();

  Connection* conn;
  Output& output;
  DescriptorSource standardInput{0};
  /// What every prompt reads.
  std::optional<WordInput> input{std::in_place, &standardInput};
  int64_t flag = 999;  ///< the mode: 0 exit, 1 public, 2 private, 3 rename
  bool wholeLines = false;
  /// How NewClient connected, to connect again; null in tests of modes.
  std::unique_ptr<Connector> connector;
  Link* link = nullptr;  ///< what `conn` is, once the client keeps connected

  friend Client* NewClient(const std::string&, int64_t, const TlsOptions&);
};

/// Connects to the chat server at "serverIp:serverPort", over TLS when
/// `tls` says so. On failure prints the connection error line and gives
/// null. The Client is never freed: the receiver task, which is never
/// joined, uses it until the process ends.
Client* NewClient(const std::string& serverIp, int64_t serverPort,
                  const TlsOptions& tls = {});

#endif  // CHAT_CLIENT_CLIENT_H_
