// chat-client: a console client for a line-oriented TCP chat server.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/flags.h"
#include "client/client.h"
#include "client/console.h"
#include "client/input_line.h"

namespace {

// The program-wide options and the values they set.
FlagSet commandLine;
std::string serverIp;
int64_t serverPort;
bool printVersion;
bool useTls;
std::string tlsCaFile;
std::string tlsName;
std::string userName;
bool wholeLines;

void RegisterOptions() {
  commandLine.String(&serverIp, "ip", "127.0.0.1",
                     "设置服务器IP地址(默认是127.0.0.1)");
  commandLine.Int(&serverPort, "port", 8888, "设置服务器端口(默认是8888)");
  commandLine.Bool(&printVersion, "version", "显示版本信息并退出");
  commandLine.String(&userName, "name", "",
                     "连接后(及每次重新连接后)以此用户名登记");
  commandLine.Bool(&wholeLines, "lines",
                   "每个提示读取整行(而不是一个词),整行作为一条消息发送");
  commandLine.Bool(&useTls, "tls",
                   "使用TLS连接服务器(以系统信任的证书验证服务器)");
  commandLine.String(&tlsCaFile, "tls-ca", "",
                     "用此文件中的证书验证服务器(代替系统信任的证书),"
                     "并使用TLS");
  commandLine.String(&tlsName, "tls-name", "",
                     "验证服务器证书所用的名称,也作为SNI发送(默认是-ip的值),"
                     "并使用TLS");
}

// The TLS option among `args` (what parsing left unread), if any: the
// user asked for TLS, and ignoring it would connect in plain text.
std::string_view LateTlsOption(char** args, int count) {
  for (int i = 0; i < count; ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') continue;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    name = name.substr(0, name.find('='));
    if (name == "tls" || name == "tls-ca" || name == "tls-name") return name;
  }
  return {};
}

// Starts the receiver task. Never joined: it ends with the server's
// stream (or, at the input line, never), or with the process.
void StartReceiver(Client* client) {
  StartBackgroundThread([client] { client->DealResponse(); });
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenMissingStandardDescriptors()) return 1;
  RestoreBrokenPipeSignal();
  DiscardUnreadTypingOnEndSignals();
  RegisterOptions();
  const int rest = commandLine.ParseOrExit(argc, argv);
  std::string_view late = LateTlsOption(argv + rest, argc - rest);
  if (!late.empty()) {
    commandLine.Refuse(
        argv[0] != nullptr ? argv[0] : "",
        "flag -" + std::string(late) +
            " comes after the end of the options and would be ignored: "
            "not connecting in plain text");
  }
  if (printVersion) {
    PrintLine("chat-client " CHAT_VERSION);
    return 0;
  }

  // Static, and never freed: the receiver uses it until the process ends.
  TlsOptions tls;
  tls.enabled = useTls || !tlsCaFile.empty() || !tlsName.empty();
  tls.ca_file = tlsCaFile;
  tls.name = tlsName;
  static Client* const client = NewClient(serverIp, serverPort, tls);
  if (client == nullptr) {
    PrintLine(">>>>> 链接服务器失败...");
    return 1;  // a script can tell that it never connected
  }
  // At a terminal, what is typed stays whole below what arrives.
  InputLine* const inputLine = InputLine::StartAtTerminal();
  if (inputLine != nullptr) {
    client->ReadFrom(inputLine);
    client->KeepConnected();
  }
  if (wholeLines) client->ReadWholeLines();
  client->Name = userName;
  StartReceiver(client);
  PrintLine(">>>>>链接服务器成功...");
  client->SendName();
  client->Run();
  // What was entered last may still wait in the queue.
  client->Drain(std::chrono::seconds(2));
  if (inputLine != nullptr) inputLine->Stop();
  // Also at a terminal without the input line: nothing typed for the
  // client may reach the shell.
  DiscardUnreadTyping();
  return 0;
}
