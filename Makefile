# The README's two commands are `make run` and `make test`; `make bench` runs the benchmarks.
BUILD      := build
ASAN_BUILD := build-asan
GENERATOR  := -G Ninja
JOBS       ?= $(shell nproc)

.PHONY: all deps build asan-build test bench fuzz run render clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

asan-build: deps
	@cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DQUELLORA_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# Both suites always run; the target fails when either one does.
test: build asan-build
	@status=0; \
	echo "== tests (normal build) =="; \
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) || status=1; \
	echo "== unit tests (AddressSanitizer + UndefinedBehaviorSanitizer) =="; \
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) -L unit --output-on-failure -j $(JOBS) || status=1; \
	exit $$status

bench: build
	@status=0; for b in $(BUILD)/bench/*; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || status=1; done; exit $$status

# Every fuzz target for FUZZ_SECONDS each (default 60), from the seed corpora; findings in build-fuzz/findings.
FUZZ_BUILD   := build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLORA_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Pictures of an interface file's windows and menus: make render FILE=resources/MainMenu.json;
# without FILE, of the player menus as the program builds them (in $(BUILD)/renders/menus).
render: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) --target appkit_render quellora_menus_render
	@if [ -n "$(FILE)" ]; then $(BUILD)/platform/appkit/appkit_render "$(FILE)" $(BUILD)/renders; \
	else QUELLORA_BUNDLE=$(CURDIR)/$(BUILD)/Quellora.app $(BUILD)/ui/quellora_menus_render $(BUILD)/renders/menus; fi

run: build
	@$(BUILD)/Quellora.app/Contents/MacOS/Quellora

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
