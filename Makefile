# The two commands of the README, and the image build around them.
#   make run                         build what booting needs, boot the default image in the simulator
#   make run KERNEL=<file>           build an image for that raw kernel and boot it
#   make test                        build and run every test
#   make image KERNEL=<file> | PAYLOAD=<lzma stream> [OUT=<dir>] [LC= LP= PB= DICT=] [RAM=]
#   make bench, make fuzz [FUZZ_SECONDS=]
# Quiet by default: the build shows only warnings, errors and what the commands print.
# V=1 shows every step (progress lines, directories, the commands).
BUILD ?= build
JOBS ?= $(shell nproc)
OUT ?= $(BUILD)/image
MKIMAGE = $(BUILD)/tools/mkimage
BOARDSIM = $(BUILD)/sim/boardsim
FUZZ_SECONDS ?= 600
FUZZ_DIR = $(BUILD)/tests/fuzz/lzma

ifeq ($(V),)
  Q = @
  RULE_MESSAGES = OFF
  MAKEFLAGS += --no-print-directory
else
  Q =
  RULE_MESSAGES = ON
endif

IMAGE_ARGS = $(if $(KERNEL),--kernel "$(KERNEL)") $(if $(PAYLOAD),--payload "$(PAYLOAD)") \
  $(if $(LC),--lc "$(LC)") $(if $(LP),--lp "$(LP)") $(if $(PB),--pb "$(PB)") \
  $(if $(DICT),--dict "$(DICT)") $(if $(RAM),--ram "$(RAM)") --out "$(OUT)"

# Installs what is missing, configures the build folder once (again only when V changes
# how much it says), then builds the given targets (all when none are given).
cmake_build = bash tools/deps.sh && \
  { test -f $(BUILD)/CMakeCache.txt && grep -qx 'CMAKE_RULE_MESSAGES:BOOL=$(RULE_MESSAGES)' $(BUILD)/CMakeCache.txt || \
    cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_RULE_MESSAGES=$(RULE_MESSAGES) -DCMAKE_TARGET_MESSAGES=$(RULE_MESSAGES) \
      $(if $(V),,-DCMAKE_MESSAGE_LOG_LEVEL=WARNING) >/dev/null; } && \
  cmake --build $(BUILD) -j$(JOBS) $(if $(1),--target $(1))

# A user's image: KERNEL or PAYLOAD (one of them) and a folder to put it in. Checked before
# anything is built.
check_image_args = \
  { test -n "$(KERNEL)$(PAYLOAD)" || { echo "make $@ needs KERNEL=<raw kernel> or PAYLOAD=<lzma stream>" >&2; exit 2; }; } && \
  { test -z "$(KERNEL)" || test -z "$(PAYLOAD)" || { echo "make $@ takes KERNEL= or PAYLOAD=, not both" >&2; exit 2; }; } && \
  { test -n "$(OUT)" || { echo "make $@: OUT is empty; give the folder for the image, e.g. OUT=build/image" >&2; exit 2; }; }

.PHONY: all build run test image bench fuzz clean
all: build

build:
	$(Q)$(call cmake_build)

image:
	$(Q)$(check_image_args)
	$(Q)$(call cmake_build,mkimage)
	$(Q)$(MKIMAGE) $(IMAGE_ARGS)

ifneq ($(KERNEL)$(PAYLOAD),)
run:
	$(Q)$(check_image_args)
	$(Q)$(call cmake_build,mkimage boardsim)
	$(Q)$(MKIMAGE) $(IMAGE_ARGS)
	$(Q)$(BOARDSIM) "$(OUT)/loader.elf"
else
run:
	$(Q)$(call cmake_build,boardsim default_image)
	$(Q)$(BOARDSIM) --run-kernel $(BUILD)/default-image/loader.elf
endif

test: build
	$(Q)ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

bench: build
	$(Q)cmake --build $(BUILD) --target bench-report -j$(JOBS)

fuzz:
	$(Q)echo "$(FUZZ_SECONDS)" | grep -qx '[1-9][0-9]*' || \
	  { echo "make fuzz: FUZZ_SECONDS must be a whole number of seconds, 1 or more, not '$(FUZZ_SECONDS)'" >&2; exit 2; }
	$(Q)$(call cmake_build)
	$(Q)mkdir -p $(BUILD)/fuzz-corpus
	$(Q)$(FUZZ_DIR)/lzma_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -timeout=10 \
	  -print_final_stats=1 $(BUILD)/fuzz-corpus $(FUZZ_DIR)/seeds

clean:
	rm -rf $(BUILD)
