# The two set-up commands: `make run` and `make test`.
BUILD_RUN  := build/run
BUILD_TEST := build/test
BUILD_BENCH := build/bench
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 30

CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCHER := $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache,)

.PHONY: run test bench bootstrap build-run build-test fuzz clean

bootstrap:
	@bash scripts/bootstrap

$(BUILD_RUN)/build.ninja:
	cmake -S . -B $(BUILD_RUN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER)

$(BUILD_TEST)/build.ninja:
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DPICTAVO_SANITIZE=ON -DPICTAVO_FUZZ=ON $(LAUNCHER)

build-run: bootstrap $(BUILD_RUN)/build.ninja
	cmake --build $(BUILD_RUN) -j $(JOBS) --target pictavo

build-test: bootstrap $(BUILD_TEST)/build.ninja $(BUILD_RUN)/build.ninja
	cmake --build $(BUILD_TEST) -j $(JOBS)
	cmake --build $(BUILD_RUN) -j $(JOBS)

run: build-run
	$(BUILD_RUN)/pictavo

# The suite runs twice: under the sanitizers (with the fuzz target), and in the
# optimised GCC build that `make run` makes, the one users run.
test: build-test
	cd $(BUILD_TEST) && PICTAVO_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --output-on-failure -j $(JOBS)
	cd $(BUILD_RUN) && ctest --output-on-failure -j $(JOBS)

$(BUILD_BENCH)/build.ninja:
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPICTAVO_TESTS=OFF -DPICTAVO_BENCH=ON $(LAUNCHER)

# Figures of the benchmarks, each run headless.
bench: bootstrap $(BUILD_BENCH)/build.ninja
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	@for b in $(BUILD_BENCH)/bench/bench_*; do \
	  if [ -f "$$b" ] && [ -x "$$b" ]; then QT_QPA_PLATFORM=offscreen "$$b" || exit 1; fi; \
	done

clean:
	rm -rf build
