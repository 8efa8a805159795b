#ifndef CHAT_TESTSUPPORT_CLIENT_SESSION_H_
#define CHAT_TESTSUPPORT_CLIENT_SESSION_H_

#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/fake_server.h"

/// The client's own texts, as they appear on standard output.
namespace text {
inline constexpr char kConnected[] = ">>>>>链接服务器成功...\n";
inline constexpr char kNotConnected[] = ">>>>> 链接服务器失败...\n";
inline constexpr char kMenu[] =
    "1.公聊模式\n2.私聊模式\n3.更新用户名\n0.退出\n";
inline constexpr char kRange[] = ">>>>请输入合法范围内的数字<<<<\n";
inline constexpr char kPublic[] = ">>>>请输入聊天内容，exit退出.\n";
inline constexpr char kRecipient[] = ">>>>请输入聊天对象[用户名], exit退出:\n";
inline constexpr char kMessage[] = ">>>>请输入消息内容, exit退出:\n";
inline constexpr char kRename[] = ">>>>请输入用户名:\n";
/// A text as a terminal row shows it: without its line feed.
inline std::string Line(const char* text) {
  std::string line = text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}
}  // namespace text

/// The path of the client binary under test.
std::string ClientBinary();

/// Arguments that point the client at `server`.
std::vector<std::string> ClientArgs(const FakeServer& server);

#endif  // CHAT_TESTSUPPORT_CLIENT_SESSION_H_
