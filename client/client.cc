#include "client/client.h"

#include <errno.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "base/integer_literal.h"
#include "client/console.h"
#include "client/display_filter.h"
#include "client/requests.h"

namespace {

constexpr std::string_view kConnectErrorLabel = "connect error:";
constexpr std::string_view kWriteErrorLabel = "conn Write err:";
constexpr std::string_view kRenameErrorLabel = "conn.Write err:";

constexpr std::string_view kMenuLines[] = {
    "1.公聊模式",
    "2.私聊模式",
    "3.更新用户名",
    "0.退出",
};
constexpr std::string_view kRangeMessage = ">>>>请输入合法范围内的数字<<<<";
constexpr std::string_view kPublicPrompt = ">>>>请输入聊天内容，exit退出.";
constexpr std::string_view kRecipientPrompt =
    ">>>>请输入聊天对象[用户名], exit退出:";
constexpr std::string_view kMessagePrompt = ">>>>请输入消息内容, exit退出:";
constexpr std::string_view kRenamePrompt = ">>>>请输入用户名:";
constexpr std::string_view kExitWord = "exit";
constexpr std::string_view kClosedNotice = "connection closed by the server";
constexpr std::string_view kLostNotice = "connection lost: ";

// The largest chunk one read of the connection yields.
constexpr size_t kChunkSize = 32768;

// Whether a read in a chat mode met the end of the input (or could not
// read at all). Prompting again would spin forever on a closed pipe, so
// the mode hands back to the menu, which ends the program if the input
// has ended for good; at a terminal the menu waits for new typing.
bool InputEnded(ScanOutcome outcome) {
  return outcome == ScanOutcome::kEndOfInput ||
         outcome == ScanOutcome::kStreamError;
}

}  // namespace

Client* NewClient(const std::string& serverIp, int64_t serverPort,
                  const TlsOptions& tls) {
  std::unique_ptr<Connector> connector;
  std::unique_ptr<Connection> conn;
  Status made = Connector::Make(serverIp, serverPort, tls, &connector);
  if (made.ok()) made = connector->Connect(&conn);
  if (!made.ok()) {
    PrintErrorLine(kConnectErrorLabel, made);
    return nullptr;
  }
  // Both live until the process ends.
  auto client = std::make_unique<Client>(conn.release(), StandardOutput());
  client->ServerIp = serverIp;
  client->ServerPort = serverPort;
  client->connector = std::move(connector);
  return client.release();
}

void Client::KeepConnected() {
  if (connector == nullptr || link != nullptr) return;
  // Never freed, as the connection it takes over never was.
  const Connector* dial = connector.get();
  link = new Link(
      std::unique_ptr<Connection>(conn),
      [dial](std::unique_ptr<Connection>* out) { return dial->Connect(out); },
      dial->address(), &output);
  conn = link;
}

void Client::Drain(std::chrono::milliseconds limit) {
  if (link != nullptr) link->Drain(limit);
}

void Client::DealResponse() {
  while (Receive() && link != nullptr) link->Reconnect();
}

bool Client::Receive() {
  Connection& from = *conn;
  std::array<char, kChunkSize> buffer;
  // Other participants' bytes must not drive the user's terminal; a pipe
  // or a file gets them unchanged.
  std::optional<DisplayFilter> filter;
  std::string shown;
  if (output.IsTerminal()) {
    filter.emplace();
    shown.reserve(DisplayFilter::MaxOutput(buffer.size()));
  }
  for (;;) {
    ssize_t n = from.Read(buffer.data(), buffer.size());
    int read_error = n < 0 ? errno : 0;
    std::string_view chunk(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
    if (filter) {
      shown.clear();
      if (n > 0) {
        filter->Filter(chunk, &shown);
      } else {
        filter->Finish(&shown);
      }
      chunk = shown;
    }
    if (!chunk.empty() && !output.Write(chunk)) return false;
    if (n == 0) {
      output.ShowConnectionEnd(kClosedNotice);
      return true;
    }
    if (n < 0) {
      output.ShowConnectionEnd(std::string(kLostNotice) +
                               from.ReadErrorText(read_error));
      return true;
    }
  }
}

bool Client::menu() {
  int64_t flag = 0;  // a line without a number reads as 0: exit
  for (std::string_view line : kMenuLines) output.PrintLine(line);
  if (wholeLines) {
    // The line must be the number and nothing else; only the end of the
    // input leaves.
    std::string line;
    ScanOutcome outcome = ScanLine(&*input, &line);
    if (!InputEnded(outcome) &&
        (outcome != ScanOutcome::kStored ||
         ParseIntegerLiteral(line, &flag) != LiteralError::kNone)) {
      flag = -1;
    }
  } else {
    ScanNumber(&*input, &flag);
  }
  if (flag < 0 || flag > 3) {
    output.PrintLine(kRangeMessage);
    return false;
  }
  this->flag = flag;
  return true;
}

ScanOutcome Client::ReadText(std::string* target) {
  return wholeLines ? ScanLine(&*input, target) : ScanWord(&*input, target);
}

void Client::SendName() {
  if (link != nullptr) {
    // Goes out first on this connection and on every later one.
    link->SetName(Name);
    return;
  }
  if (Name.empty()) return;
  Status sent = conn->Write(RenameRequest(Name));
  if (!sent.ok()) output.PrintErrorLine(kRenameErrorLabel, sent);
}

void Client::Run() {
  while (flag != 0) {
    while (!menu()) {
    }
    switch (flag) {
      case 1:
        PublicChat();
        break;
      case 2:
        PrivateChat();
        break;
      case 3:
        UpdateName();
        break;
    }
  }
}

void Client::PublicChat() {
  for (;;) {
    std::string chatMsg;
    output.PrintLine(kPublicPrompt);
    if (InputEnded(ReadText(&chatMsg))) return;
    if (chatMsg == kExitWord) return;
    if (chatMsg.empty()) continue;
    Status sent = conn->Write(PublicRequest(chatMsg));
    if (!sent.ok()) {
      output.PrintErrorLine(kWriteErrorLabel, sent);
      return;
    }
  }
}

void Client::SelectUsers() {
  Status sent = conn->Write(UserListQuery());
  if (!sent.ok()) output.PrintErrorLine(kWriteErrorLabel, sent);
}

void Client::PrivateChat() {
  std::string remoteName;
  SelectUsers();
  for (;;) {
    // A line without a word keeps the previous recipient.
    output.PrintLine(kRecipientPrompt);
    if (InputEnded(ReadText(&remoteName))) return;
    if (remoteName == kExitWord) return;

    // One conversation. Every message prompt starts from an empty word,
    // the first one too: a message whose write failed must never go to
    // the next recipient on a mere empty line.
    for (;;) {
      std::string chatMsg;
      output.PrintLine(kMessagePrompt);
      if (InputEnded(ReadText(&chatMsg))) return;
      if (chatMsg == kExitWord) break;
      if (chatMsg.empty()) continue;
      Status sent = conn->Write(PrivateRequest(remoteName, chatMsg));
      if (!sent.ok()) {
        output.PrintErrorLine(kWriteErrorLabel, sent);
        break;
      }
    }
    SelectUsers();
  }
}

void Client::UpdateName() {
  output.PrintLine(kRenamePrompt);
  // A line without a word sends the previous name, or the empty one.
  ReadText(&Name);
  if (link != nullptr) link->SetName(Name);
  Status sent = conn->Write(RenameRequest(Name));
  if (!sent.ok()) output.PrintErrorLine(kRenameErrorLabel, sent);
}
