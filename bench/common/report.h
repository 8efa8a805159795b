#ifndef CHAT_BENCH_COMMON_REPORT_H_
#define CHAT_BENCH_COMMON_REPORT_H_

#include <string>
#include <vector>

/// Figures from repeated runs, and the plain-text tables they go into.

/// The middle value; the mean of the two middle ones for an even count;
/// 0 for none.
double Median(std::vector<double> values);

/// The median of a[i] / b[i]: paired runs of one repetition share the
/// machine's load of the moment, so their ratio is steadier than the
/// ratio of medians.
double MedianRatio(const std::vector<double>& a, const std::vector<double>& b);

/// (max - min) / median, how much repeated runs disagreed.
double Spread(const std::vector<double>& values);

/// printf into a string.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);

/// A table: the first column left-aligned, the others right-aligned.
class Table {
 public:
  explicit Table(std::vector<std::string> header);

  /// Adds a row of as many cells as the header has.
  void Add(std::vector<std::string> row);

  /// The table, a line per row, two blanks between columns.
  std::string Render() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

#endif  // CHAT_BENCH_COMMON_REPORT_H_
