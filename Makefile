# The two everyday commands:
#   make demo   builds MIRLET and runs it on a sample point in a scratch folder
#   make test   builds everything and runs every test
# Both first install the Debian packages they need when any is missing.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: packages build demo test clean

packages:
	@sh cmake/install-packages.sh

build: packages
	@if [ ! -f "$(BUILD_DIR)/CMakeCache.txt" ]; then cmake -S . -B "$(BUILD_DIR)" -G "$(GENERATOR)" $(CMAKE_FLAGS); \
	else cmake -S . -B "$(BUILD_DIR)" $(CMAKE_FLAGS); fi
	cmake --build "$(BUILD_DIR)" --parallel

demo: build
	sh demo/run-demo.sh "$(BUILD_DIR)"

test: build
	ctest --test-dir "$(BUILD_DIR)" --output-on-failure --parallel 2

clean:
	rm -rf "$(BUILD_DIR)"
