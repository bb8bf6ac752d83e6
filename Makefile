# The two entry points: `make run` and `make test` (plus `make bench`).
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench sanitize gallery clean format

deps:
	@scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	    -DCMAKE_CXX_COMPILER_LAUNCHER=$$(command -v ccache || true); \
	fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/app/git_client

test: build
	@scripts/run-tests.sh $(BUILD_DIR)

bench: build
	@scripts/run-benchmarks.sh $(BUILD_DIR)

# ASan and UBSan build in its own directory, running the whole suite.
sanitize: deps
	@JOBS=$(JOBS) scripts/run-sanitize.sh build-sanitize

# Every widget in both themes, as PNG files under build/gallery.
gallery: build
	@$(BUILD_DIR)/runtime/ui/runtime_gallery $(BUILD_DIR)/gallery

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD_DIR)
