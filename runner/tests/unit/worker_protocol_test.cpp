// The worker frames: what a worker encodes, the supervisor decodes to the same values,
// whether the pipe delivers the bytes at once or one at a time; and the bound on output.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "execute/worker.hpp"
#include "execute/worker_protocol.hpp"
#include "platform/process.hpp"

namespace {

using namespace tally::detail;

completed_case sample_result() {
  completed_case c;
  c.result = verdict::failed;
  c.end = {case_end::how::time_limit, 3, "text of the ending"};
  c.output = std::string("line\0with nul\n", 14) + std::string(70000, 'x');
  c.elapsed = std::chrono::nanoseconds(123456789);
  c.bench = {1.5, 0.25, 42};
  return c;
}

std::vector<worker_frame> decode(const std::string& bytes, std::size_t chunk) {
  frame_reader reader(10);
  std::vector<worker_frame> frames;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    reader.feed(std::string_view(bytes).substr(at, chunk));
    while (auto frame = reader.next()) frames.push_back(std::move(*frame));
  }
  return frames;
}

TEST(WorkerProtocol, FramesSurviveAnySplitOfTheBytes) {
  std::string bytes;
  encode(started_frame{7}, bytes);
  encode(scratch_frame{7, "/tmp/tally-case-Xy12ab"}, bytes);
  encode(finished_frame{7, sample_result()}, bytes);
  encode(started_frame{8}, bytes);
  encode(finished_frame{8, completed_case{}}, bytes);
  encode(done_frame{}, bytes);
  for (const std::size_t chunk : {bytes.size(), std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    const auto frames = decode(bytes, chunk);
    ASSERT_EQ(frames.size(), 6U);
    EXPECT_EQ(std::get<started_frame>(frames[0]).index, 7U);
    const auto& scratch = std::get<scratch_frame>(frames[1]);
    EXPECT_EQ(scratch.index, 7U);
    EXPECT_EQ(scratch.path, "/tmp/tally-case-Xy12ab");
    const auto& first = std::get<finished_frame>(frames[2]);
    const completed_case expected = sample_result();
    EXPECT_EQ(first.index, 7U);
    EXPECT_EQ(first.result.result, expected.result);
    EXPECT_EQ(first.result.end.kind, case_end::how::time_limit);
    EXPECT_EQ(first.result.end.code, 3);
    EXPECT_EQ(first.result.end.text, "text of the ending");
    EXPECT_EQ(first.result.output, expected.output);
    EXPECT_EQ(first.result.elapsed, expected.elapsed);
    EXPECT_EQ(first.result.bench.median_ns, 1.5);
    EXPECT_EQ(first.result.bench.deviation_ns, 0.25);
    EXPECT_EQ(first.result.bench.mib_per_second, 42U);
    EXPECT_EQ(std::get<started_frame>(frames[3]).index, 8U);
    const auto& second = std::get<finished_frame>(frames[4]);
    EXPECT_EQ(second.result.result, verdict::ok);
    EXPECT_EQ(second.result.output, "");
    EXPECT_EQ(second.result.end.kind, case_end::how::returned);
    EXPECT_TRUE(std::holds_alternative<done_frame>(frames[5]));
  }
}

// A case that skipped itself crosses the pipe as an ignored case whose ending carries the
// reason, which the reports show; the reader takes the newest ending kind as valid.
TEST(WorkerProtocol, SkippedEndingCarriesItsReason) {
  completed_case skipped;
  skipped.result = verdict::ignored;
  skipped.end = {case_end::how::skipped, 0, "needs a tool on the PATH"};
  std::string bytes;
  encode(finished_frame{2, skipped}, bytes);
  const auto frames = decode(bytes, 1);
  ASSERT_EQ(frames.size(), 1U);
  const auto& frame = std::get<finished_frame>(frames[0]);
  EXPECT_EQ(frame.index, 2U);
  EXPECT_EQ(frame.result.result, verdict::ignored);
  EXPECT_EQ(frame.result.end.kind, case_end::how::skipped);
  EXPECT_EQ(frame.result.end.text, "needs a tool on the PATH");
  // One past the newest kind is no ending at all.
  const std::size_t kind_at = 1 + 4 + 1;
  bytes[kind_at] = static_cast<char>(static_cast<std::uint8_t>(case_end::how::skipped) + 1);
  frame_reader reader(10);
  reader.feed(bytes);
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_TRUE(reader.corrupt());
}

// Bytes a case wrote into the channel: the reader turns corrupt at the first impossible
// field and yields nothing after, whatever follows.
TEST(WorkerProtocol, BytesThatAreNoFrameMakeTheReaderCorrupt) {
  std::string valid_start;
  encode(started_frame{1}, valid_start);
  std::string huge_text;
  encode(finished_frame{1, completed_case{}}, huge_text);
  // The ending's text length (u64) sits after kind, index, verdict, ending kind and code,
  // elapsed and the bench figures.
  const std::size_t text_length_at = 1 + 4 + 1 + 1 + 4 + 8 + 8 + 8 + 8;
  for (std::size_t i = 0; i < 8; ++i) huge_text[text_length_at + i] = '\xff';
  // A scratch frame's path length sits after its kind and index.
  std::string huge_path;
  encode(scratch_frame{1, "/tmp/x"}, huge_path);
  for (std::size_t i = 0; i < 8; ++i) huge_path[1 + 4 + i] = '\xff';
  const struct {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"unknown kind", std::string("\x09\0\0\0\0", 5)},
      {"index past the cases", std::string("\x01\x0b\0\0\0", 5)},
      {"all ones", std::string(64, '\xff')},
      {"impossible text length", huge_text},
      {"impossible path length", huge_path},
      {"scratch frame past the cases", std::string("\x04\x0b\0\0\0", 5)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    frame_reader reader(10);
    reader.feed(valid_start);
    ASSERT_TRUE(reader.next().has_value());
    reader.feed(row.bytes);
    reader.feed(valid_start);
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_TRUE(reader.corrupt());
    EXPECT_FALSE(reader.next().has_value());
  }
}

// Both sides of the bound: output up to it is kept whole; past it, its two halves around the
// count of what was left out.
TEST(WorkerProtocol, OutputIsHeldToItsBound) {
  const unique_fd file = make_capture_file();
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(write_all(file.get(), text.data(), text.size()));
  EXPECT_EQ(file_size(file.get()), 100U);
  EXPECT_EQ(read_bounded_output(file.get(), 100, 100), text);
  EXPECT_EQ(read_bounded_output(file.get(), 100, 40),
            text.substr(0, 20) + "\n… 60 bytes omitted …\n" + text.substr(80));
}

}  // namespace
