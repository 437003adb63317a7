// Perch fixtures. info.json is built as an insertion-ordered JSON object and dumped compactly:
// that writer escapes ", \ and U+0000-U+001F (\b \f \n \r \t, else \u00xx in lowercase hex)
// and writes every other character as raw UTF-8, which is the registration format the tool
// reads. Invalid UTF-8 makes it throw; that becomes an error value here.
#include "version_changelog/perch.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "tally/check.hpp"
#include "version_changelog/file_io.hpp"

namespace version_changelog {
namespace {

struct variant_values {
  const char* mode;
  const char* session_id;
  const char* state;
};

constexpr variant_values values_of(perch_variant variant) noexcept {
  switch (variant) {
    case perch_variant::live: return {"live", "test-session-live", "live"};
    case perch_variant::companion: return {"psyche", "test-session-psyche", "psyche"};
    case perch_variant::listener: break;
  }
  return {"listen", "test-session", "listener"};
}

std::uint32_t own_pid() noexcept { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace

std::expected<std::string, io_error> perch_info_json(std::string_view kiv_id, std::uint32_t pid,
                                                     perch_variant variant) {
  const variant_values values = values_of(variant);
  nlohmann::ordered_json record;
  record["kiv_id"] = std::string(kiv_id);
  record["started"] = "2026-05-17 00:00:00 PDT";  // fixed on purpose, not the current time
  record["pid"] = pid;
  record["parent_pid"] = pid;  // the suite's own id again: the tool only checks it is alive
  record["mode"] = values.mode;
  record["session_id"] = values.session_id;
  record["state"] = values.state;
  record["project_history"] = nlohmann::ordered_json::array();
  try {
    return record.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(io_error{fmt::format("serialise perch registration ({})", error.what()),
                                    std::filesystem::path(std::string(kiv_id)),
                                    std::make_error_code(std::errc::illegal_byte_sequence)});
  }
}

std::expected<void, io_error> write_perch(const std::filesystem::path& home,
                                          std::string_view kiv_id, perch_variant variant) {
  const std::filesystem::path dir = home / "nestwick" / std::string(kiv_id);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error{"create directory", dir, ec});
  if (auto written = write_file(dir / "ready", ""); !written) return written;
  auto json = perch_info_json(kiv_id, own_pid(), variant);
  if (!json) return std::unexpected(std::move(json).error());
  return write_file(dir / "info.json", *json);
}

void make_perch(const std::filesystem::path& home, std::string_view kiv_id,
                std::source_location where) {
  tally::unwrap(write_perch(home, kiv_id, perch_variant::listener), where);
}

void make_live_perch(const std::filesystem::path& home, std::string_view kiv_id,
                     std::source_location where) {
  tally::unwrap(write_perch(home, kiv_id, perch_variant::live), where);
  tally::unwrap(write_perch(home, fmt::format("{}-psyche", kiv_id), perch_variant::companion),
                where);
}

}  // namespace version_changelog
