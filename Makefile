# Thin wrapper: CMake presets are the real build.
.PHONY: setup build run test test-asan test-large bench clean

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

clean:
	rm -rf build
