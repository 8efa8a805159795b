# Thin wrapper over CMake: `make`, `make run`, `make test`.
BUILD ?= build
CMAKE_FLAGS ?=
ARGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

.PHONY: all run test asan tsan clean

all: $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_FLAGS)

run: all
	./$(BUILD)/chat-client $(ARGS)

test: all
	@test -x $(BUILD)/chat_tests || { \
	  echo "GoogleTest is not installed, so the tests cannot be built."; \
	  echo "On Debian or Ubuntu: sudo apt-get install libgtest-dev"; \
	  echo "then: make clean test"; exit 1; }
	ctest --test-dir $(BUILD) --output-on-failure -j $(shell nproc)

# The whole test suite under AddressSanitizer with UndefinedBehaviorSanitizer,
# and under ThreadSanitizer, each in a build of its own.
asan:
	$(MAKE) test BUILD=build-asan \
	  CMAKE_FLAGS="-DCHAT_SANITIZE=address,undefined $(CMAKE_FLAGS)"

tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DCHAT_SANITIZE=thread $(CMAKE_FLAGS)"

clean:
	rm -rf $(BUILD)
