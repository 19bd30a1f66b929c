// A fresh folder for one test, removed with everything in it afterwards. As PrefsFolder it is
// also the Preferences folder (XDG_CONFIG_HOME) while it lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tessivane::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessivane-XXXXXX").string();
    // mkdtemp writes the real name over the X's in pattern itself, so pattern is a usable path
    // only after it succeeds. On failure m_path stays empty, which the destructor takes as nothing
    // to remove.
    if (::mkdtemp(pattern.data())) m_path = pattern;
    EXPECT_FALSE(m_path.empty()) << "no temporary folder";
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload reports a failure without throwing, as an exception must not leave a
    // destructor.
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::FILE* out = std::fopen(file(name).c_str(), "wb");
    // ASSERT_NE returns from write() alone: the calling test goes on, with a fatal failure
    // recorded.
    ASSERT_NE(out, nullptr) << name;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size()) << name;
    std::fclose(out);
  }
  std::optional<std::string> read(const std::string& name) const {
    std::FILE* in = std::fopen(file(name).c_str(), "rb");
    if (!in) return std::nullopt;
    std::string bytes;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.append(chunk, n);
    std::fclose(in);
    return bytes;
  }

 private:
  std::string m_path;
};

class PrefsFolder : public TempFolder {
 public:
  PrefsFolder() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_old = old;
    ::setenv("XDG_CONFIG_HOME", path().c_str(), 1);
  }
  // Runs before ~TempFolder, so the variable no longer names the folder when the folder is
  // removed.
  ~PrefsFolder() {
    if (m_old)
      ::setenv("XDG_CONFIG_HOME", m_old->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }

 private:
  // Without a value the variable was not set and is unset again; one that was set to an empty text
  // gets that text back.
  std::optional<std::string> m_old;
};

}  // namespace tessivane::test
