#ifndef CHAT_BENCH_LOAD_LOAD_PROBE_H_
#define CHAT_BENCH_LOAD_LOAD_PROBE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// One timed message of the load harness: who sent it, its number in
/// that sender's stream, and when it was sent (steady clock, ns).
struct Probe {
  uint32_t sender = 0;
  uint64_t seq = 0;
  int64_t sent_ns = 0;
  bool operator==(const Probe&) const = default;
};

/// The message a sender writes for `probe`, line feed included:
/// "@load SENDER SEQ NS\n".
std::string ProbeLine(const Probe& probe);

/// The probe a delivered line carries at its end, after whatever the
/// server put before it ("127.0.0.1:4242: ", "<user5> "). False for
/// every other line (joined notices, announcements).
bool ParseProbe(std::string_view line, Probe* probe);

/// Cuts what one connection receives into lines, carrying an incomplete
/// line to the next chunk, and picks out the probes.
class ProbeScanner {
 public:
  /// A line longer than this is skipped: no probe is that long.
  static constexpr size_t kMaxLine = 1 << 20;

  /// Appends to `found` the probes among the lines that `chunk` completes.
  void Feed(std::string_view chunk, std::vector<Probe>* found);

  /// Complete lines seen that held no probe.
  int64_t other_lines() const { return other_lines_; }

 private:
  void Line(std::string_view line, std::vector<Probe>* found);

  std::string partial_;
  bool skipping_ = false;  // inside a line that outgrew kMaxLine
  int64_t other_lines_ = 0;
};

#endif  // CHAT_BENCH_LOAD_LOAD_PROBE_H_
