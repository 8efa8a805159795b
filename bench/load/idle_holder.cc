#include "bench/load/idle_holder.h"

#include <memory>
#include <string>

#include "bench/common/io.h"
#include "bench/common/report.h"
#include "bench/load/load_run.h"
#include "bench/load/load_tls.h"

Status HoldIdle(uint16_t port, int64_t count, int64_t first_source, bool tls,
                int in_flight, int out, int wake) {
  ClientTls client_tls;
  if (tls) {
    Status s = NewClientTls(&client_tls);
    if (!s.ok()) return s;
  }
  const Clock::time_point start = Clock::now();
  std::unique_ptr<LoadRun> run;
  Status s = LoadRun::Connect({port}, static_cast<int>(count), 0, in_flight,
                              start + std::chrono::seconds(240), &run,
                              client_tls.get(), first_source);
  if (!s.ok()) return s;
  const double took =
      std::chrono::duration<double>(Clock::now() - start).count();
  s = WriteAllOf(out, Format("admitted %.3f\n", took));
  return s.ok() ? run->HoldUntil(wake) : s;
}
