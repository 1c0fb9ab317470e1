# The two commands of the README, and the image build around them.
#   make run                         build everything, boot the default image in the simulator
#   make run KERNEL=<file>           build an image for that raw kernel and boot it
#   make test                        build and run every test
#   make image KERNEL=<file> | PAYLOAD=<lzma stream> [OUT=<dir>] [LC= LP= PB= DICT=] [RAM=]
#   make bench, make fuzz [FUZZ_SECONDS=]
BUILD ?= build
JOBS ?= $(shell nproc)
OUT ?= $(BUILD)/image
MKIMAGE = $(BUILD)/tools/mkimage
BOARDSIM = $(BUILD)/sim/boardsim

IMAGE_ARGS = $(if $(KERNEL),--kernel $(KERNEL)) $(if $(PAYLOAD),--payload $(PAYLOAD)) \
  $(if $(LC),--lc $(LC)) $(if $(LP),--lp $(LP)) $(if $(PB),--pb $(PB)) \
  $(if $(DICT),--dict $(DICT)) $(if $(RAM),--ram $(RAM))

.PHONY: all deps build run test image bench fuzz clean
all: build

deps:
	@bash tools/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

image: build
	@test -n "$(KERNEL)$(PAYLOAD)" || { echo "make image needs KERNEL=<file> or PAYLOAD=<file>" >&2; exit 2; }
	$(MKIMAGE) $(IMAGE_ARGS) --out $(OUT)

ifneq ($(KERNEL)$(PAYLOAD),)
run: image
	$(BOARDSIM) $(OUT)/loader.elf
else
run: build
	$(BOARDSIM) --run-kernel $(BUILD)/default-image/loader.elf
endif

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

bench: build
	@cmake --build $(BUILD) --target bench-report -j$(JOBS)

FUZZ_SECONDS ?= 600
FUZZ_DIR = $(BUILD)/tests/fuzz/lzma
fuzz: build
	@mkdir -p $(BUILD)/fuzz-corpus
	$(FUZZ_DIR)/lzma_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -timeout=10 \
	  -print_final_stats=1 $(BUILD)/fuzz-corpus $(FUZZ_DIR)/seeds

clean:
	rm -rf $(BUILD)
