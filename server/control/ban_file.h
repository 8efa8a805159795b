#ifndef CHAT_SERVER_CONTROL_BAN_FILE_H_
#define CHAT_SERVER_CONTROL_BAN_FILE_H_

#include <string>
#include <string_view>

#include "base/status.h"
#include "server/control/ban_list.h"
#include "server/control/mute_list.h"

/// The bans and mutes kept across restarts, as a text file in the
/// server's state directory: a first line "chat-server bans 2" (or 1,
/// from before mutes were kept), then one line per ban, its fields
/// separated by tabs: mask, since and until in seconds since 1970 (until
/// "-" for a ban until lifted), and the reason with tabs, line feeds and
/// backslashes escaped; and one line per mute: "mute", the name's key
/// (escaped as a reason), and its end in seconds since 1970.

/// One ban as one line of the file, without its line feed: also the form
/// a ban takes where a cluster shares it (a Redis value). Pure.
std::string BanLine(const BanList::Ban& ban);
/// Reads a line made by BanLine; on a fault, says what is wrong ("bad
/// address: ...", "bad time \"x\"").
Status ParseBanLine(std::string_view line, BanList::Ban* ban);

/// Where the list lives in `state_dir`.
std::string BanFilePath(const std::string& state_dir);

/// The file's text for `list` and `mutes`. Pure.
std::string FormatBanFile(const BanList& list, const MuteList& mutes);

/// Reads the text of a ban file into `*list` and `*mutes`; on a fault,
/// says which line of `path` holds it ("PATH:3: bad address ..."). Pure.
Status ParseBanFile(std::string_view text, const std::string& path,
                    BanList* list, MuteList* mutes);

/// Reads the file at `path`: a file that does not exist is no bans and
/// no mutes; one that cannot be read or is corrupt is an error that
/// names it.
Status LoadBanFile(const std::string& path, BanList* list, MuteList* mutes);

/// Replaces the file at `path` with `list` and `mutes`, so that a crash
/// at any moment leaves the old lists or the new ones: written to a
/// temporary file beside it, synced, renamed over it, and the folder
/// synced.
Status SaveBanFile(const std::string& path, const BanList& list,
                   const MuteList& mutes);

#endif  // CHAT_SERVER_CONTROL_BAN_FILE_H_
