# Corvane Kelvo — set-up, build, run and test on Debian.
BUILD ?= build
PREFIX ?= $(CURDIR)/dist
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Every Debian package the project needs: build tools, libraries, test and benchmark tools.
DEB_PACKAGES := build-essential cmake pkg-config git \
  libboost-dev libcurl4-openssl-dev libpcre2-dev libicu-dev nlohmann-json3-dev libssl-dev \
  libmupdf-dev mupdf-tools libjbig2dec0-dev libopenjp2-7-dev libjpeg-dev libfreetype-dev \
  libharfbuzz-dev libgumbo-dev libmujs-dev zlib1g-dev \
  libzip-dev libexpat1-dev libsqlite3-dev sqlite3 libstemmer-dev \
  libgtk-3-dev libwebkit2gtk-4.1-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  xvfb xauth chromium nodejs poppler-utils wrk fonts-noto-cjk \
  clang libclang-rt-14-dev

# Installs those of the packages $(1) that dpkg does not list as installed; silent otherwise.
define apt_install_missing
@missing=""; for p in $(1); do \
  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
done; \
if [ -n "$$missing" ]; then \
  echo "Installing:$$missing"; \
  $(SUDO) apt-get update -qq && \
  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing >/dev/null || exit 1; \
fi
endef

.PHONY: deps bench-deps build run test install bench fuzz sanitize clean

deps:
	$(call apt_install_missing,$(DEB_PACKAGES))
	@if [ -f tests/browser/package.json ] && [ ! -d tests/browser/node_modules/playwright-core ]; then \
	  echo "Installing browser-test packages (npm)"; \
	  (cd tests/browser && npm install --silent --no-audit --no-fund) || exit 1; \
	fi

# Typeset papers for the PDF text benchmark (about 200 MB): only `make bench` needs them. After
# deps, so that two apt-get runs never race for the package lock under make -j.
BENCH_DEB_PACKAGES := texlive-publishers-doc python3 time

bench-deps: deps
	$(call apt_install_missing,$(BENCH_DEB_PACKAGES))

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/corvane-kelvo-dev

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: build bench-deps
	@if [ -x tools/run_bench.sh ]; then tools/run_bench.sh $(BUILD); else echo "no benchmarks yet"; fi

fuzz: deps
	@if [ -x tools/run_fuzz.sh ]; then tools/run_fuzz.sh; else echo "no fuzz targets yet"; fi

# The whole suite under ASan + UBSan, then under TSan, each in its own build folder.
sanitize: deps
	tools/run_sanitizers.sh

clean:
	rm -rf $(BUILD)
