// chat-client: a console client for a line-oriented TCP chat server.

#include <cstdint>
#include <string>
#include <thread>

#include "base/flags.h"
#include "client/client.h"
#include "client/console.h"

namespace {

// The program-wide options and the values they set.
FlagSet commandLine;
std::string serverIp;
int64_t serverPort;

void RegisterOptions() {
  commandLine.String(&serverIp, "ip", "127.0.0.1",
                     "设置服务器IP地址(默认是127.0.0.1)");
  commandLine.Int(&serverPort, "port", 8888, "设置服务器端口(默认是8888)");
}

}  // namespace

int main(int argc, char** argv) {
  RestoreBrokenPipeSignal();
  RegisterOptions();
  commandLine.ParseOrExit(argc, argv);

  // Static, and never freed: the receiver uses it until the process ends.
  static Client* const client = NewClient(serverIp, serverPort);
  if (client == nullptr) {
    PrintLine(">>>>> 链接服务器失败...");
    return 0;
  }
  // Never joined: it ends with the server's stream, or with the process.
  std::thread(&Client::DealResponse, client).detach();
  PrintLine(">>>>>链接服务器成功...");
  client->Run();
  return 0;
}
