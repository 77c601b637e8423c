# Thin wrapper: CMake presets are the real build.
.PHONY: program setup build run test test-asan test-large bench bench-plain bench-kernels clean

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

# The whole decomposition at N = 25, 50, 100, timed per stage, on the fast
# arithmetic path; bench-plain is the same with the plain hp_float operators.
# Both use OMP_NUM_THREADS from the environment, all cores by default.
bench: build
	./build/release/bench/decompose_phases_fast 25 50 100

bench-plain: build
	./build/release/bench/decompose_phases_plain 25 50 100

# The micro-benchmarks of both paths side by side, medians of five rounds.
bench-kernels: build
	cmake --build build/release --target compare_arithmetic_paths_run

clean:
	rm -rf build
