# Thin wrapper: CMake presets are the real build.
.PHONY: program setup build run test test-asan test-large bench bench-large bench-phases bench-plain bench-kernels fuzz clean

# A bare `make`: the program alone, build/release/console/svd.
program: setup
	cmake --preset release
	cmake --build --preset release --target svd

setup:
	@bash scripts/install-dependencies.sh

build: setup
	cmake --workflow --preset release

run: build
	./build/release/console/svd

test: setup
	cmake --workflow --preset release-test

test-asan: setup
	cmake --workflow --preset asan-test

test-large: setup
	cmake --workflow --preset large-test

# Both methods at N = 25, 50, 100, 200 (the power method once at 200: minutes)
# and the refinement at 400, side by side, with refinement / power and the
# refinement's growth; bench-large adds the refinement at N = 1000. Both use
# OMP_NUM_THREADS from the environment, all cores by default.
bench: build
	./build/release/bench/method_comparison

bench-large: build
	./build/release/bench/method_comparison --large

# The power method at N = 25, 50, 100, timed per stage, on the fast arithmetic
# path; bench-plain is the same with the plain hp_float operators.
bench-phases: build
	./build/release/bench/decompose_phases_fast 25 50 100

bench-plain: build
	./build/release/bench/decompose_phases_plain 25 50 100

# The micro-benchmarks of both paths side by side, medians of five rounds.
bench-kernels: build
	cmake --build build/release --target compare_arithmetic_paths_run

# A minute of libFuzzer on the matrix reader under ASan and UBSan, from the
# seed inputs in fuzz/corpus; what it finds is written to build/fuzz/.
fuzz:
	@bash scripts/install-dependencies.sh fuzz
	cmake -S fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/fuzz
	mkdir -p build/fuzz/corpus
	cd build/fuzz && ./matrix_reading_fuzz -max_total_time=60 -timeout=10 -max_len=4096 \
	  corpus ../../fuzz/corpus

clean:
	rm -rf build
