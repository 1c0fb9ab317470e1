// lzma_decode on hand-made streams from the test-side writer: the edges of the range
// decoder (start, normalisation running out of data, final check, first byte) and of the
// LZMA layer (first symbols, distance limits, long matches, output_size cuts, end marker,
// every lc/lp/pb). All buffers sit against guard pages; the output starts as kUntouched.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "guarded_run.h"
#include "lzma_writer/lzma_writer.h"
#include "unpack/lzma_decode.h"

namespace lzma_test {
namespace {

using Build = std::function<void(LzmaWriter&)>;

struct SymbolCase {
  const char* name;
  Build build;
  bool ok;
};

// --- the first symbol ---

class FirstSymbol : public testing::TestWithParam<SymbolCase> {};

// Nothing lies before the first byte: every kind of match fails there, before writing;
// the end marker is a clean, empty end.
TEST_P(FirstSymbol, WritesNothing) {
  LzmaWriter w;
  GetParam().build(w);
  EXPECT_EQ(w.impossible(), !GetParam().ok);
  const DecodeRun run = decode_guarded(w.coded(), {.out_size = 16});
  EXPECT_EQ(run.ok, GetParam().ok);
  EXPECT_TRUE(run.untouched_from(0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstSymbol,
    testing::Values(SymbolCase{"match", [](LzmaWriter& w) { w.match(1, 2); }, false},
                    SymbolCase{"long_rep0", [](LzmaWriter& w) { w.rep(0, 5); }, false},
                    SymbolCase{"long_rep1", [](LzmaWriter& w) { w.rep(1, 2); }, false},
                    SymbolCase{"long_rep2", [](LzmaWriter& w) { w.rep(2, 9); }, false},
                    SymbolCase{"long_rep3", [](LzmaWriter& w) { w.rep(3, 273); }, false},
                    SymbolCase{"short_rep", [](LzmaWriter& w) { w.short_rep(); }, false},
                    SymbolCase{"end_marker", [](LzmaWriter& w) { w.end_marker(); }, true}),
    [](const testing::TestParamInfo<SymbolCase>& i) { return i.param.name; });

// --- matches and repeats after some output ---

class AfterOutput : public testing::TestWithParam<SymbolCase> {};

// The decoder writes exactly what the writer intends, or fails at the writer's impossible
// symbol having written the bytes before it and none of that symbol.
TEST_P(AfterOutput, WritesWhatTheWriterIntends) {
  LzmaWriter w;
  GetParam().build(w);
  EXPECT_EQ(w.impossible(), !GetParam().ok);
  const uint32_t out_size = w.pos() + 300;
  const DecodeRun run = decode_guarded(w.coded(), {.out_size = out_size});
  EXPECT_EQ(run.ok, GetParam().ok);
  EXPECT_EQ(run.written(w.pos()), w.output());
  EXPECT_TRUE(run.untouched_from(w.pos()));
}

void abc(LzmaWriter& w) { w.literals("abc"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AfterOutput,
    testing::Values(
        // After one literal all four distances are 1: every repeat repeats it.
        SymbolCase{"short_rep_after_one_literal",
                   [](LzmaWriter& w) { w.literal('x'); w.short_rep(); w.end_marker(); }, true},
        SymbolCase{"rep0_after_one_literal",
                   [](LzmaWriter& w) { w.literal('x'); w.rep(0, 4); w.end_marker(); }, true},
        SymbolCase{"rep1_after_one_literal",
                   [](LzmaWriter& w) { w.literal('x'); w.rep(1, 3); w.end_marker(); }, true},
        SymbolCase{"rep2_after_one_literal",
                   [](LzmaWriter& w) { w.literal('x'); w.rep(2, 2); w.end_marker(); }, true},
        SymbolCase{"rep3_after_one_literal",
                   [](LzmaWriter& w) { w.literal('x'); w.rep(3, 7); w.end_marker(); }, true},
        // A distance of exactly out_pos reaches out[0]; one more is refused.
        SymbolCase{"distance_equal_to_out_pos",
                   [](LzmaWriter& w) { abc(w); w.match(3, 5); w.end_marker(); }, true},
        SymbolCase{"distance_beyond_out_pos",
                   [](LzmaWriter& w) { abc(w); w.match(4, 5); w.literals("zz"); }, false},
        SymbolCase{"far_distance_after_matches",
                   [](LzmaWriter& w) {
                     abc(w); w.match(3, 200); w.match(100, 20); w.match(224, 2);
                   }, false},
        // The repeat distances rotate: rep1..rep3 come back to rep0.
        SymbolCase{"rep_rotation",
                   [](LzmaWriter& w) {
                     w.literals("0123456789");
                     w.match(10, 2); w.match(3, 2); w.match(7, 3); w.match(5, 2);
                     w.rep(3, 4); w.rep(2, 2); w.rep(1, 3); w.rep(0, 2); w.short_rep();
                     w.literal('!'); w.rep(3, 2); w.end_marker();
                   }, true},
        // The end marker's length code is not looked at.
        SymbolCase{"end_marker_with_long_length_code",
                   [](LzmaWriter& w) { abc(w); w.end_marker(271); }, true}),
    [](const testing::TestParamInfo<SymbolCase>& i) { return i.param.name; });

TEST(LongestMatch, OneLiteralAndALengthOf273GiveTwoHundredSeventyFourEqualBytes) {
  LzmaWriter w;
  w.literal('z');
  w.match(1, 273);
  const DecodeRun run = decode_guarded(w.coded(), {.out_size = 274});
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.out, Bytes(274, 'z'));
}

// --- output_size against the stream's content ---

// A match that runs past output_size stops at exactly output_size bytes (the guard page
// after the output catches one more), successfully.
TEST(OutputSize, CutsAMatchShort) {
  LzmaWriter w;
  w.literals("abcd");
  w.match(4, 100);
  for (uint32_t out_size : {5u, 50u, 103u}) {
    const DecodeRun run = decode_guarded(w.coded(), {.out_size = out_size});
    EXPECT_TRUE(run.ok) << out_size;
    EXPECT_EQ(run.out, cut(w.output(), out_size)) << out_size;
  }
}

// Decoding stops after output_size bytes: the coded bytes beyond what they needed stay
// unread (they lie on an inaccessible page inside the limit).
TEST(OutputSize, SmallerThanTheContentLeavesTheRestUnread) {
  LzmaWriter w;
  emit_mixed_symbols(w, 11, 200);
  const uint32_t stop = w.pos();
  const size_t needed = w.decoder_bytes_read();
  emit_mixed_symbols(w, 12, 200);
  const DecodeRun run = decode_guarded(w.coded(), {.out_size = stop, .readable = needed});
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.out, cut(w.output(), stop));
}

// With an end marker before output_size, the rest of the output region keeps its bytes.
TEST(OutputSize, LargerThanTheContentEndsAtTheEndMarker) {
  LzmaWriter w;
  emit_mixed_symbols(w, 5, 300);
  w.end_marker();
  const DecodeRun run = decode_guarded(
      w.coded(), {.out_size = w.pos() + 4096, .readable = w.decoder_bytes_read()});
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.written(w.pos()), w.output());
  EXPECT_TRUE(run.untouched_from(w.pos()));
}

// An output_size of 0 decodes no symbol, so even an impossible first symbol passes.
TEST(OutputSize, ZeroDecodesNothing) {
  LzmaWriter w;
  w.match(1, 2);
  const DecodeRun run = decode_guarded(w.coded(), {.out_size = 0, .readable = 5});
  EXPECT_TRUE(run.ok);
}

// --- every lc / lp / pb, the extremes included ---

struct Props {
  uint32_t lc, lp, pb;
};

class EveryProperty : public testing::TestWithParam<Props> {};

// A mixed stream (plain and matched literals, matches near and far, all repeats) decodes
// to the writer's output while reading exactly the bytes the writer counts.
TEST_P(EveryProperty, MixedSymbolsDecode) {
  const Props p = GetParam();
  LzmaWriter w(p.lc, p.lp, p.pb);
  emit_mixed_symbols(w, p.lc * 25 + p.lp * 5 + p.pb, 3000);
  ASSERT_FALSE(w.impossible());
  const DecodeRun run = decode_writer(w, w.decoder_bytes_read() + 1);
  EXPECT_TRUE(run.ok);
  EXPECT_TRUE(run.out == w.output());
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryProperty,
                         testing::Values(Props{8, 4, 4}, Props{8, 0, 0}, Props{0, 4, 4},
                                         Props{0, 0, 0}, Props{4, 4, 1}, Props{3, 0, 2},
                                         Props{1, 2, 2}, Props{6, 3, 3}),
                         [](const testing::TestParamInfo<Props>& i) {
                           return "lc" + std::to_string(i.param.lc) + "_lp" +
                                  std::to_string(i.param.lp) + "_pb" +
                                  std::to_string(i.param.pb);
                         });

// The writer's streams are plain LZMA: liblzma decodes them to the writer's output too
// (where liblzma allows the properties), so the writer is no mirror of our mistakes.
TEST(Writer, StreamsDecodeInLiblzma) {
  for (Props p : {Props{3, 0, 2}, Props{0, 4, 4}, Props{4, 0, 0}, Props{1, 2, 2}}) {
    LzmaWriter w(p.lc, p.lp, p.pb);
    emit_mixed_symbols(w, 99 + p.pb, 2000);
    w.end_marker();
    const LiblzmaResult ref = liblzma_decompress(w.stream(kUnknownSize));
    EXPECT_TRUE(ref.ok) << p.lc << p.lp << p.pb;
    EXPECT_TRUE(ref.output == w.output()) << p.lc << p.lp << p.pb;
  }
}

// --- range decoder start ---

// Fewer than five coded bytes (and a limit below the cursor) fail in the start, having
// read nothing beyond the limit; the workspace is filled all the same, before that.
TEST(RangeDecoderStart, NeedsFiveCodedBytes) {
  for (size_t n = 0; n <= 4; ++n) {
    const DecodeRun run = decode_guarded(Bytes(n, 0), {.out_size = 8, .keep_workspace = true});
    EXPECT_FALSE(run.ok) << n;
    EXPECT_TRUE(run.untouched_from(0)) << n;
    EXPECT_EQ(std::count(run.workspace.begin(), run.workspace.end(), 1024u),
              static_cast<long>(run.workspace.size())) << n;
  }
  GuardedBytes in(Bytes{}, 0);  // in points at an inaccessible page
  std::vector<uint32_t> ws(lzma_workspace_words(3, 0));
  uint8_t out[4] = {};
  EXPECT_FALSE(lzma_decode(in.data(), in.data() - 1, out, 4, 3, 0, 2, ws.data()));
}

TEST(RangeDecoderStart, FiveBytesAndNoOutputSucceed) {
  const DecodeRun run =
      decode_guarded(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {.out_size = 0, .keep_workspace = true});
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(std::count(run.workspace.begin(), run.workspace.end(), 1024u),
            static_cast<long>(run.workspace.size()));
}

// The first adaptive bit (IsMatch of state 0, word 0) has bound 0x7FFFFC00: a code one
// below it is a 0 (word 1024 -> 1056, a literal); the bound itself is a 1 (word -> 992,
// then a simple match at the first byte, refused).
TEST(RangeDecoderStart, FirstBitSplitsAtItsBound) {
  struct Case {
    Bytes coded;
    uint32_t word0;
    bool ok;
  } cases[] = {
      {{0x00, 0x7F, 0xFF, 0xFB, 0xFF, 0, 0, 0, 0, 0, 0, 0}, 1056, true},
      {{0x00, 0x7F, 0xFF, 0xFC, 0x00, 0, 0, 0, 0, 0, 0, 0}, 992, false},
  };
  for (const Case& c : cases) {
    const DecodeRun run = decode_guarded(c.coded, {.out_size = 1, .keep_workspace = true});
    EXPECT_EQ(run.ok, c.ok);
    EXPECT_EQ(run.workspace[0], c.word0);
  }
}

TEST(RangeDecoderStart, FirstCodedByteIsIgnored) {
  LzmaWriter w(0, 0, 0);
  emit_mixed_symbols(w, 3, 500);
  Bytes coded = w.coded();
  for (int first : {0x01, 0x80, 0xFF}) {
    coded[0] = static_cast<uint8_t>(first);
    const DecodeRun run = decode_guarded(coded, {.out_size = w.pos(), .lc = 0, .lp = 0, .pb = 0});
    EXPECT_TRUE(run.ok) << first;
    EXPECT_TRUE(run.out == w.output()) << first;
  }
}

// --- running out of coded data, and the final check ---

// Cut in the middle: a data error at the first normalisation that finds no byte; what was
// decoded before stays written and is right.
TEST(CodedDataRunsOut, MidStreamIsADataErrorAfterTheBytesDecodedSoFar) {
  LzmaWriter w;
  w.literals("Decoding stops as soon as the range decoder needs a byte that is not there. ");
  w.match(30, 40);
  w.literals("The rest is never written.");
  const Bytes& coded = w.coded();
  const DecodeRun run = decode_guarded(cut(coded, coded.size() / 2), {.out_size = w.pos()});
  EXPECT_FALSE(run.ok);
  size_t written = 0;
  while (written < run.out.size() && run.out[written] != kUntouched) ++written;
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, static_cast<size_t>(w.pos()));
  EXPECT_EQ(run.written(written), cut(w.output(), written));
  EXPECT_TRUE(run.untouched_from(written));
}

// Streams cut right after the last byte their symbols need: the final check passes when
// the range is 2^24 or more there, and fails (with every byte written) when it is below;
// one more byte always passes. Trying every cut shows the writer counts the bytes right.
TEST(FinalCheck, AtTheExactCutDependsOnTheRange) {
  bool seen[2] = {false, false};
  for (uint32_t seed = 0; seed < 40 && !(seen[0] && seen[1]); ++seed) {
    LzmaWriter w;
    emit_mixed_symbols(w, seed, 6 + seed % 7);
    const bool needs_byte = w.final_check_needs_byte();
    const size_t needed = w.decoder_bytes_read();
    const Bytes coded = w.coded();
    if (seen[needs_byte]) continue;
    seen[needs_byte] = true;

    size_t shortest_ok = coded.size() + 1;
    for (size_t len = coded.size() + 1; len-- > 0;) {
      if (!decode_guarded(cut(coded, len), {.out_size = w.pos()}).ok) break;
      shortest_ok = len;
    }
    EXPECT_EQ(shortest_ok, needed + (needs_byte ? 1 : 0)) << seed;

    const DecodeRun exact = decode_guarded(cut(coded, needed), {.out_size = w.pos()});
    EXPECT_EQ(exact.ok, !needs_byte) << seed;
    EXPECT_EQ(exact.out, w.output()) << seed;  // written before the check either way
    const Bytes one_more = appended(cut(coded, needed), Bytes{0x00});
    EXPECT_TRUE(decode_guarded(one_more, {.out_size = w.pos()}).ok) << seed;
  }
  EXPECT_TRUE(seen[0] && seen[1]) << "no stream for one side of the final check";
}

// Bytes appended behind the end marker, or behind what output_size needs, are never read
// (they are inaccessible) and change nothing.
TEST(TrailingData, IsNeverRead) {
  const Bytes garbage(100, 0xEE);
  for (bool end_marker : {false, true}) {
    LzmaWriter w(2, 1, 1);
    emit_mixed_symbols(w, 21, 400);
    if (end_marker) w.end_marker();
    const DecodeRun run = decode_guarded(
        appended(w.coded(), garbage),
        {.out_size = w.pos() + (end_marker ? 10u : 0u), .lc = 2, .lp = 1, .pb = 1,
         .readable = w.decoder_bytes_read()});
    EXPECT_TRUE(run.ok) << end_marker;
    EXPECT_EQ(run.written(w.pos()), w.output()) << end_marker;
  }
}

}  // namespace
}  // namespace lzma_test
