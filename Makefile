# Thin wrapper over CMake: `make`, `make run`, `make demo`, `make test`.
BUILD ?= build
CMAKE_FLAGS ?=
ARGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
# What each target needs, installed first where missing (tools/setup.sh).
SETUP := bash tools/setup.sh

.PHONY: all programs run test asan tsan clean bench bench-load fuzz demo \
  cluster-demo \
  install install-debug uninstall package

all: $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD)

# The two programs without the tests.
programs: $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) --target chat-client chat-server

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_FLAGS)

# The client alone, built without the tests, for a server already running.
run: programs
	./$(BUILD)/chat-client $(ARGS)

# The server in the background on 127.0.0.1:$(PORT), a client in the
# foreground; the server stops when the client ends. The setup runs in a
# make of its own first, so that the build sees what it installed.
PORT ?= 8888
demo:
	@$(SETUP) demo
	@$(MAKE) --no-print-directory programs
	@bash tools/demo.sh $(BUILD) $(PORT)

# A redis-server on a free loopback port, two servers sharing a room
# through it, and a client on the first; everything stops with the client.
cluster-demo:
	@$(SETUP) cluster-demo
	@$(MAKE) --no-print-directory programs
	@bash tools/cluster_demo.sh $(BUILD)

# A build configured before GoogleTest was installed looks for it again.
test:
	@$(SETUP) test
	@if grep -qs '^GTest_DIR:PATH=.*NOTFOUND' $(BUILD)/CMakeCache.txt; then \
	  cmake -S . -B $(BUILD) >/dev/null; fi
	@$(MAKE) --no-print-directory all
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(shell nproc)

# The programs, their manual pages and the server's systemd unit under
# $(DESTDIR)$(PREFIX), stripped; install-debug keeps the symbols. Each
# install appends what it put where, DESTDIR included, to $(INSTALLED),
# so that uninstall removes what every install since the last one left.
PREFIX ?= /usr/local
INSTALLED ?= $(BUILD)/installed-files.txt
install: programs
	@sh packaging/install.sh "$(BUILD)" "$(DESTDIR)" "$(PREFIX)" \
	  "$(INSTALLED)" --strip

install-debug: programs
	@sh packaging/install.sh "$(BUILD)" "$(DESTDIR)" "$(PREFIX)" "$(INSTALLED)"

uninstall:
	@sh packaging/uninstall.sh "$(INSTALLED)"

# Debian packages of the client and of the server in $(BUILD),
# dependencies computed from the binaries.
package:
	@$(SETUP) package
	@$(MAKE) --no-print-directory all
	cd $(BUILD) && cpack

# The whole test suite under AddressSanitizer with UndefinedBehaviorSanitizer,
# and under ThreadSanitizer, each in a build of its own.
asan:
	$(MAKE) test BUILD=build-asan \
	  CMAKE_FLAGS="-DCHAT_SANITIZE=address,undefined $(CMAKE_FLAGS)"

tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DCHAT_SANITIZE=thread $(CMAKE_FLAGS)"

# Throughput, start-up, memory and idle figures of the client against cat,
# nc and socat, then the server under load against ncat --chat, in a
# Release build of its own (BENCH_GIB, BENCH_REPS, BENCH_LOAD_SECONDS...).
bench:
	@bash bench/run.sh

# The server under load alone: deliveries per second and latency for one
# node, two nodes on one Redis and ncat --chat, and for one node with TLS
# and ncat --chat --ssl; 10,000 idle connections.
bench-load:
	@bash bench/run.sh load

# The libFuzzer targets in fuzz/, one after the other for FUZZ_SECONDS
# each, in a clang build of their own. Each starts from a copy of its seed corpus in
# fuzz/corpus, so that what it adds stays in build-fuzz; a crash fails the
# run, leaving the input as build-fuzz/<target>-crash-*.
FUZZ_SECONDS ?= 60
FUZZERS := word_input_fuzzer integer_literal_fuzzer flags_fuzzer \
  tls_accept_fuzzer names_fuzzer control_fuzzer

fuzz:
	cmake -S . -B build-fuzz $(GENERATOR) -DCHAT_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build build-fuzz --target $(FUZZERS)
	@for f in $(FUZZERS); do \
	  mkdir -p build-fuzz/corpus/$$f && \
	  cp fuzz/corpus/$$f/* build-fuzz/corpus/$$f/ || exit 1; \
	  echo "== fuzzing $$f for $(FUZZ_SECONDS) s (log: build-fuzz/$$f.log)"; \
	  if ! build-fuzz/$$f -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
	      -print_final_stats=1 -artifact_prefix=build-fuzz/$$f- \
	      build-fuzz/corpus/$$f >build-fuzz/$$f.log 2>&1; then \
	    tail -n 60 build-fuzz/$$f.log; echo "$$f failed"; exit 1; \
	  fi; \
	  grep -E 'DONE|^stat::(number_of_executed_units|peak_rss_mb)' \
	    build-fuzz/$$f.log; \
	done

clean:
	rm -rf $(BUILD)
