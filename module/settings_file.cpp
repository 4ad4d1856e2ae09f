#include "module/settings_file.h"

#include <mutex>

#include <utils/flog.h>

#include "module/module_config.h"
#include "net/private_file.h"

namespace quorvan_module {

namespace {

// Far beyond any number of servers; a larger file is not ours to read.
constexpr size_t kMaxSettingsBytes = 4 << 20;

struct SettingsFileState {
    std::mutex mutex;
    std::string path;
    std::string problem;  // "": saved
    std::string written;  // the text on disk, so that a save that changes nothing costs no write
};

SettingsFileState& state() {
    static SettingsFileState instance;
    return instance;
}

// Called with the state's lock held.
void keepForTheSessionOnly(SettingsFileState& s, const std::string& why) {
    s.problem = why;
    flog::warn("Quorvan Net: settings and tokens are kept for this session only: {0}", why);
}

// The host's manager reads JSON the same way: a file that is no JSON is replaced.
bool parseDocument(const std::string& text, json& document) {
    try {
        document = json::parse(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void loadSettingsFile(const std::string& path, const json& defaults) {
    SettingsFileState& s = state();
    json document = defaults;
    bool write = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.path = path;
        s.problem.clear();
        s.written.clear();
        try {
            s.written = quorvan_net::readPrivateFile(path, kMaxSettingsBytes, quorvan_net::OpenToOthers::kMakePrivate);
            if (!parseDocument(s.written, document)) {
                flog::warn("Quorvan Net: the settings file {0} is not JSON; starting from the defaults", path);
                document = defaults;
                write = true;
            }
        } catch (const quorvan_net::FileError& e) {
            if (e.problem() == quorvan_net::FileProblem::kMissing)
                write = true;
            else
                keepForTheSessionOnly(s, e.what());
        }
    }
    config.acquire();
    config.conf = std::move(document);
    config.release(false);
    if (write) saveSettingsFile();
}

void saveSettingsFile() {
    SettingsFileState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.problem.empty() || s.path.empty()) return;
    config.acquire();
    const std::string text = config.conf.dump(4);
    config.release(false);
    if (text == s.written) return;
    try {
        quorvan_net::writePrivateFile(s.path, text);
        s.written = text;
    } catch (const quorvan_net::FileError& e) {
        keepForTheSessionOnly(s, e.what());
    }
}

std::string settingsFileProblem() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().problem;
}

}  // namespace quorvan_module
