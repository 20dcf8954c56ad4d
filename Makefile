# Front door: `make test` and `make demo` do all the set-up a fresh Debian 12 machine needs.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

# Fuzzing's clang and LLVM are not among them: fuzz/run.sh installs those when it starts.
PACKAGES := cmake ninja-build g++ make pkg-config \
	libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev libssl-dev \
	libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev \
	jq tzdata

.PHONY: all deps configure build test demo bench clean lint conformance

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing packages. Run:"; echo "  sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS); \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The demo runs the bot and the two simulators, so it builds those alone; tests and benchmarks
# wait for `make build` or `make test`.
DEMO_TARGETS := corvane tesla_sim keybase_sim

# `make demo DEMO=signed`: Fleet mode instead, the bot signing its commands with a key of its own.
demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TARGETS)
	@CORVANE_DEMO=$(DEMO) demo/console.sh

clean:
	rm -rf $(BUILD_DIR)

# `make conformance` drives both simulators through public client libraries (keybase-bot and
# teslajs, pinned in conformance/package-lock.json and installed into the build tree).
conformance: build
	conformance/run.sh $(BUILD_DIR)

# `make lint` fails on a file out of clang-format's layout or on a finding of .clang-tidy in our
# own code (tests excepted). clang-tidy 16 is the first that reads libstdc++ 12's <expected>, once
# told the concepts level that header asks for.
LINT_PACKAGES := clang-format clang-tidy-16
LINT_DIRS := base|os|keybase|tesla|logger|bot|sim

lint: configure
	@$(MAKE) --no-print-directory deps PACKAGES="$(LINT_PACKAGES)"
	git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run -Werror
	@if git grep -nE '#include "keybase/internal/' -- base os tesla logger bot sim || \
	    git grep -nE '#include "tesla/internal/' -- base os keybase logger bot sim; then \
	  echo "a module includes a private header of keybase/ or tesla/ (above)"; exit 1; fi
	run-clang-tidy-16 -clang-tidy-binary clang-tidy-16 -p $(BUILD_DIR) -quiet -j $(JOBS) \
	  -extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L \
	  '$(CURDIR)/($(LINT_DIRS))/'

# `make install` puts corvane, its systemd unit and the README under PREFIX; DESTDIR stages them
# under another root: `make install PREFIX=/usr DESTDIR=/tmp/root`. `make uninstall` with the same
# PREFIX and DESTDIR removes them again, by the list the install left in the build tree.
# `make package` builds the Debian package $(BUILD_DIR)/corvane_<version>_<arch>.deb (its
# dependencies come from dpkg-shlibdeps, in dpkg-dev).
PREFIX ?= /usr/local

.PHONY: install uninstall package

install: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target corvane
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" cmake -DRECORD="$(BUILD_DIR)/installed_files.txt" -DPREFIX="$(PREFIX)" \
	  -P packaging/uninstall.cmake

package: configure
	@if ! command -v dpkg-shlibdeps >/dev/null; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing: dpkg-dev"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dpkg-dev && \
	    cmake -S . -B $(BUILD_DIR) >/dev/null; \
	  else \
	    echo "Missing packages. Run:"; echo "  sudo apt-get install -y dpkg-dev"; exit 1; \
	  fi; \
	fi
	cmake --build $(BUILD_DIR) -j $(JOBS) --target corvane
	cd $(BUILD_DIR) && cpack
