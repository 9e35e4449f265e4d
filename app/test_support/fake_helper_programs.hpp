#pragma once
// Test support: stand-ins for sudo, pkexec and the root helper script, written as shell scripts
// into a folder of the test's own. Each records the words it was started with (one file per call,
// every word ended by a NUL byte, so any byte of a word survives) and does what its control files
// say; the helper can also change a safeguards file as the real one does.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/privileged_helper_client.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app::testing {

class FakeHelperPrograms {
public:
    FakeHelperPrograms() {
        // sudo: "-n /usr/bin/true" is the ticket probe, answered with the status in sudo-probe
        // (0 when the file is missing); "rm-after-probe" makes it remove itself after the probe, so
        // that the next start fails. Anything else runs its words after "-n".
        script("sudo", R"sh(#!/bin/sh
d=$(dirname "$0")
n=$(ls "$d"/calls | grep -c '^sudo\.')
for a in "$@"; do printf '%s\0' "$a"; done > "$d/calls/sudo.$((n + 1))"
if [ "$1" = -n ] && [ "$2" = /usr/bin/true ] && [ $# -eq 2 ]; then
  if [ -e "$d/rm-after-probe" ]; then rm -f "$0"; fi
  exit "$(cat "$d/sudo-probe" 2>/dev/null || echo 0)"
fi
[ "$1" = -n ] || exit 99
shift
exec "$@"
)sh");
        // pkexec: exits with the status in pkexec-answer when that file exists (a dismissed or
        // refused authorization, with the text in pkexec-text); runs its words after the first
        // otherwise.
        script("pkexec", R"sh(#!/bin/sh
d=$(dirname "$0")
n=$(ls "$d"/calls | grep -c '^pkexec\.')
for a in "$@"; do printf '%s\0' "$a"; done > "$d/calls/pkexec.$((n + 1))"
if [ -e "$d/pkexec-answer" ]; then
  cat "$d/pkexec-text" 2>/dev/null
  exit "$(cat "$d/pkexec-answer")"
fi
[ "$1" = --disable-internal-agent ] || exit 98
shift
exec "$@"
)sh");
        // The helper: answers a verb that has answer files of its own (helper-output.VERB,
        // helper-status.VERB) with those, every other verb with helper-output and helper-status
        // (no output and 0 when missing).
        script("helper", R"sh(
d=$(dirname "$0")
n=$(ls "$d"/calls | grep -c '^helper\.')
for a in "$@"; do printf '%s\0' "$a"; done > "$d/calls/helper.$((n + 1))"
# The files it is handed are gone once the run ends: keep a copy of each, with its mode.
k=0
for a in "$@"; do
  k=$((k + 1))
  if [ -f "$a" ]; then cp "$a" "$d/calls/handed.$((n + 1)).$k"; stat -c %a "$a" > "$d/calls/handed.$((n + 1)).$k.mode"; fi
done
out="$d/helper-output"; status="$d/helper-status"
case "$1" in
  ''|*/*|.*) ;;
  *) if [ -e "$d/helper-output.$1" ] || [ -e "$d/helper-status.$1" ]; then
       out="$d/helper-output.$1"; status="$d/helper-status.$1"
     fi ;;
esac
cat "$out" 2>/dev/null
code=$(cat "$status" 2>/dev/null || echo 0)
# Like the real script, a run that succeeds changes the installed safeguards file: a pairing the
# service accepted writes the paired configuration, an install copies the file it was handed.
installed=$(cat "$d/installed-path" 2>/dev/null)
if [ "$code" = 0 ] && [ -n "$installed" ]; then
  case "$1" in
    pair) if grep -q 'VERDICT vantor_pair=paired' "$out" 2>/dev/null && [ -e "$d/pair-writes" ]; then
            cp "$d/pair-writes" "$installed"
          fi ;;
    activate|install-safeguards) if [ -f "$2" ]; then cp "$2" "$installed"; fi ;;
  esac
fi
exit "$code"
)sh");
        std::filesystem::create_directory(folder_ / "calls");
    }

    HelperPrograms programs() const {
        return {.sudo = folder_ / "sudo", .pkexec = folder_ / "pkexec", .bash = "/bin/bash", .helper = helper()};
    }
    std::filesystem::path helper() const { return folder_ / "helper"; }

    // Control files.
    void probeAnswers(int status) const { folder_.write("sudo-probe", std::to_string(status)); }
    void sudoVanishesAfterProbe() const { folder_.write("rm-after-probe", ""); }
    void pkexecAnswers(int status, std::string_view text = {}) const {
        folder_.write("pkexec-answer", std::to_string(status));
        folder_.write("pkexec-text", text);
    }
    void helperWrites(std::string_view output, int status = 0) const {
        folder_.write("helper-output", output);
        folder_.write("helper-status", std::to_string(status));
    }
    // The answer to `verb` alone (a plain word), over the one helperWrites gives every verb.
    void helperAnswers(std::string_view verb, std::string_view output, int status = 0) const {
        folder_.write("helper-output." + std::string(verb), output);
        folder_.write("helper-status." + std::string(verb), std::to_string(status));
    }

    // Makes successful runs act on `installed` as the real script does on the system's safeguards
    // file: "pair" writes `pairedText` there when its output says the service paired the machine;
    // "activate" and "install-safeguards" copy the file they are handed there.
    void actsOnSafeguardsFile(const std::filesystem::path& installed, std::string_view pairedText) const {
        folder_.write("installed-path", installed.string());
        folder_.write("pair-writes", pairedText);
    }

    // The words of each call of `program` ("sudo", "pkexec", "helper"), in the order of the calls.
    std::vector<std::vector<std::string>> calls(std::string_view program) const {
        std::vector<std::vector<std::string>> out;
        for (int n = 1;; ++n) {
            const auto file = folder_ / "calls" / (std::string(program) + "." + std::to_string(n));
            if (!std::filesystem::exists(file)) return out;
            const std::string record = platform::testing::TemporaryFolder::read(file);
            std::vector<std::string> words;
            std::size_t at = 0;
            for (std::size_t end = record.find('\0'); end != std::string::npos; end = record.find('\0', at)) {
                words.push_back(record.substr(at, end - at));
                at = end + 1;
            }
            out.push_back(std::move(words));
        }
    }

    // A file a helper run was handed, as it was while the run went on.
    struct HandedFile {
        std::string contents;
        std::string mode;  // octal, as "600"
    };
    // The file that the `call`-th helper run (from 1) was handed as its `word`-th word (from 1, the
    // verb being 1); none when that word named no file.
    std::optional<HandedFile> handedFile(int call, int word) const {
        const auto file = folder_ / "calls" / ("handed." + std::to_string(call) + "." + std::to_string(word));
        if (!std::filesystem::exists(file)) return std::nullopt;
        std::string mode = platform::testing::TemporaryFolder::read(file.string() + ".mode");
        while (!mode.empty() && mode.back() == '\n') mode.pop_back();
        return HandedFile{platform::testing::TemporaryFolder::read(file), std::move(mode)};
    }

    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    void script(const std::string& name, std::string_view text) const {
        const auto file = folder_.write(name, text);
        ::chmod(file.c_str(), 0755);
    }

    platform::testing::TemporaryFolder folder_;
};

}  // namespace norvale::app::testing
