# A thin layer over CMake: `make run` builds and runs the intro (osmer alone), `make test`
# builds everything and runs every test.
BUILD  := build
PRESET := release
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory

.PHONY: all configure build run run-window web test asan-test bench deps build-deps clean install uninstall package

all: build

configure: build-deps
	cmake --preset $(PRESET) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Each builds only the program it runs (and what that program needs), not the tests.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target osmer
	./$(BUILD)/osmer

run-window: configure
	@! grep -q '^SDL2_DIR:PATH=.*NOTFOUND' $(BUILD)/CMakeCache.txt || { echo "osmer-window is not built: SDL2 was not found (scripts/deps.sh installs libsdl2-dev)"; exit 1; }
	cmake --build $(BUILD) -j $(JOBS) --target osmer-window
	./$(BUILD)/osmer-window

# The intro as one self-contained web page, build-web/osmer.html (Debian's emscripten).
web:
	@scripts/deps.sh web
	cmake --preset web >/dev/null
	cmake --build --preset web -j $(JOBS)
	@echo "build-web/osmer.html: $$(gzip -9c build-web/osmer.html | wc -c) bytes gzipped"

build-deps:
	@scripts/deps.sh build

deps:
	@scripts/deps.sh

test: deps build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

asan-test: deps
	cmake --preset asan
	cmake --build build-asan -j $(JOBS)
	ctest --preset asan --no-tests=error -j $(JOBS)

# Every figure into docs/figures.md, printed as it comes; SECTIONS="terminal web" runs only
# those again (bench/run.sh lists them).
bench: deps build
	bench/run.sh $(BUILD) $(SECTIONS)

# make test and make run as a newcomer meets them: in a new minimal Debian 12 root (as root).
.PHONY: test-fresh
test-fresh:
	scripts/test-fresh.sh

# make install [PREFIX=/usr/local] [DESTDIR=staging-root]; make package: build/osmer_*.deb.
PREFIX ?= /usr/local

# Folders are made as needed; those that were not there before are listed (without DESTDIR)
# in $(BUILD)/install_folders.txt, so that make uninstall removes them again once empty, and
# never a folder that was there already.
install: build
	@find "$(DESTDIR)$(PREFIX)" -type d 2>/dev/null | sort >$(BUILD)/install_folders_before.txt || true
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@while IFS= read -r file || [ -n "$$file" ]; do \
	  dir=$${file%/*}; \
	  while [ -n "$$dir" ] && [ "$$dir" != "$(PREFIX)" ] && [ "$$dir" != / ]; do echo "$$dir"; dir=$${dir%/*}; done; \
	done <$(BUILD)/install_manifest.txt | sort -u | while IFS= read -r dir; do \
	  grep -qxF -- "$(DESTDIR)$$dir" $(BUILD)/install_folders_before.txt || echo "$$dir"; \
	done >$(BUILD)/install_folders_new.txt
	@grep -qxF -- "$(DESTDIR)$(PREFIX)" $(BUILD)/install_folders_before.txt || echo "$(PREFIX)" >>$(BUILD)/install_folders_new.txt
	@# A second make install finds the first one's folders there: they are still its own.
	@cat $(BUILD)/install_folders_new.txt $(BUILD)/install_folders.txt 2>/dev/null | sort -ru >$(BUILD)/install_folders_all.txt
	@mv $(BUILD)/install_folders_all.txt $(BUILD)/install_folders.txt
	@rm -f $(BUILD)/install_folders_before.txt $(BUILD)/install_folders_new.txt

# Removes what the last make install put in place: CMake lists it, without DESTDIR, in
# install_manifest.txt; then the folders that make install made, where they are empty now.
# Give the same DESTDIR as to make install.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing to uninstall: $(BUILD)/install_manifest.txt is missing"; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do rm -fv -- "$(DESTDIR)$$file"; done < $(BUILD)/install_manifest.txt
	@if [ -f $(BUILD)/install_folders.txt ]; then \
	  while IFS= read -r dir; do rmdir -v -- "$(DESTDIR)$$dir" 2>/dev/null || true; done < $(BUILD)/install_folders.txt; \
	fi

package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) build-debug build-asan build-web
