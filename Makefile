# Everything a fresh Debian 12 machine needs: `make demo` and `make test`.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The sanitised build (ASan and UBSan) of the fast tests: units, framing, store, MIME, the
# scripted servers and the fuzz replays; no engine process, window or mail server.
SANITIZE_BUILD ?= build-sanitize

# The builds' own progress only: the makes that cmake --build runs under this one would
# otherwise each say which directory they enter and leave.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test test-sanitize demo bench clean

all: build

# The OAuth tests' authorization server: npm packages from its lock file into
# scripts/oauthstack/node_modules, again whenever the lock file changes.
deps:
	scripts/install-deps.sh
	[ scripts/oauthstack/node_modules/.package-lock.json -nt scripts/oauthstack/package-lock.json ] || \
	    npm ci --prefix scripts/oauthstack --no-audit --no-fund

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
ifeq ($(CI),true)
	$(MAKE) test-sanitize
endif

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_FLAGS) -DPCN_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j$(JOBS) --target fast_tests
	cd $(SANITIZE_BUILD) && ctest -L fast --output-on-failure -j$(JOBS)

demo: build
	scripts/demo.sh $(BUILD)

bench: build
	scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
