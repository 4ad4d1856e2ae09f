/*
 * Builds the text of a SigMF meta file from a recording's tuning segments and the gaps in the
 * server's timeline, and strips SigMF endings from output paths. sigmfMeta takes the first
 * segment's rate as the global rate and writes one capture per segment. It passes the segments and
 * gaps to annotationsJson, which turns every segment at another rate, and every listed gap, into
 * an annotation and sorts them by start sample. Gaps beyond the listed ones appear only as totals
 * in the global object. The JSON text comes from tool_json objects, nested with addRaw.
 */
#include "stream_command/sigmf_meta.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "json_writer.h"

namespace stream_output {

std::string utcNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // Milliseconds within the current second, taken from the same time point as seconds: a time
    // point of 5123 ms since the epoch gives 123.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char buffer[40];
    // strftime returns the count of characters it wrote, so the fraction is appended right after
    // the seconds; the 19 characters of date and time leave room in 40 bytes for ".mmmZ" and the
    // terminator.
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(buffer + n, sizeof buffer - n, ".%03dZ", static_cast<int>(millis));
    return buffer;
}

namespace {

constexpr const char* kSigmfVersion = "1.0.0";
// Our own annotation fields, declared as an optional extension.
constexpr const char* kExtension = "quorvan";

std::string captureJson(const Segment& s) {
    return tool_json::Object()
        .add("core:sample_start", s.sampleStart)
        .add("core:frequency", s.frequency)
        .add("core:datetime", s.datetime)
        .text();
}

std::string rateAnnotation(const Segment& s, uint64_t sampleCount) {
    return tool_json::Object()
        .add("core:sample_start", s.sampleStart)
        .add("core:sample_count", sampleCount)
        .add("core:comment", "sample rate " + tool_json::number(s.rate) + " S/s")
        .text();
}

std::string gapComment(const GapMark& g) {
    char seconds[48];
    std::snprintf(seconds, sizeof seconds, "%.3f", g.lostSeconds);
    std::string text = std::to_string(g.lostFrames) + " frames (" + seconds + " s) lost on the server's side";
    // There are three cases: every lost frame filled, only a leading part filled, or none filled.
    // Zero lost and zero filled also count as every frame filled.
    if (g.filledFrames == g.lostFrames) return text + ", filled with zeros";
    if (g.filledFrames > 0) return text + ", of which only the first " + std::to_string(g.filledFrames) +
                                   " are filled with zeros";
    return text;
}

std::string gapAnnotation(const GapMark& g) {
    return tool_json::Object()
        .add("core:sample_start", g.sampleStart)
        .add("core:sample_count", g.filledFrames)
        .add("core:label", "gap")
        .add("core:comment", gapComment(g))
        .add("quorvan:lost_frames", g.lostFrames)
        .add("quorvan:lost_seconds", g.lostSeconds)
        .add("quorvan:filled_frames", g.filledFrames)
        .text();
}

std::string extensionsJson() {
    return tool_json::array({tool_json::Object()
                                 .add("name", kExtension)
                                 .add("version", kSigmfVersion)
                                 .add("optional", true)
                                 .text()});
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// SigMF wants annotations in the order of their start.
std::vector<std::string> annotationsJson(const std::vector<Segment>& segments, uint64_t totalFrames, double rate,
                                         const std::vector<GapMark>& gaps) {
    std::vector<std::pair<uint64_t, std::string>> marks;
    for (size_t i = 0; i < segments.size(); ++i) {
        // Segments at the global rate need no annotation; the comparison is exact, so any
        // difference in the double adds one.
        if (segments[i].rate == rate) continue;
        // A segment runs up to the next segment's start, and the last one up to totalFrames:
        // segments at 0 and 1000 with 2500 total frames give counts of 1000 and 1500.
        const uint64_t end = i + 1 == segments.size() ? totalFrames : segments[i + 1].sampleStart;
        marks.emplace_back(segments[i].sampleStart, rateAnnotation(segments[i], end - segments[i].sampleStart));
    }
    for (const GapMark& g : gaps) marks.emplace_back(g.sampleStart, gapAnnotation(g));
    // stable_sort keeps a rate annotation ahead of a gap with the same start, since the rate marks
    // were added first.
    std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> texts;
    for (auto& m : marks) texts.push_back(std::move(m.second));
    return texts;
}

}  // namespace

std::string sigmfMeta(const std::vector<Segment>& segments, uint64_t totalFrames, const std::string& description,
                      const std::vector<GapMark>& gaps, const std::string& datatype, const GapTally& unlisted) {
    // With no segments, the global rate is 0, no capture is written, and annotationsJson sees no
    // segments either.
    const double rate = segments.empty() ? 0 : segments.front().rate;
    tool_json::Object global;
    global.add("core:datatype", datatype).add("core:sample_rate", rate).add("core:version", kSigmfVersion);
    global.add("core:recorder", "quorvan-net");
    if (!description.empty()) global.add("core:description", description);
    // The extension is declared whenever a quorvan: field can appear, whether in a gap annotation
    // or in the global totals.
    if (!gaps.empty() || unlisted.gaps > 0) global.addRaw("core:extensions", extensionsJson());
    if (unlisted.gaps > 0) {
        // gap_count counts listed and unlisted gaps together, so 5 listed and 12 unlisted give 17;
        // it is written only when some gaps went unlisted.
        global.add("quorvan:gap_count", static_cast<uint64_t>(gaps.size()) + unlisted.gaps)
            .add("quorvan:unlisted_gaps", unlisted.gaps)
            .add("quorvan:unlisted_lost_frames", unlisted.lostFrames)
            .add("quorvan:unlisted_filled_frames", unlisted.filledFrames);
    }
    std::vector<std::string> captures;
    for (const Segment& s : segments) captures.push_back(captureJson(s));
    return tool_json::Object()
               .addRaw("global", global.text())
               .addRaw("captures", tool_json::array(captures))
               .addRaw("annotations", tool_json::array(annotationsJson(segments, totalFrames, rate, gaps)))
               .text() +
           "\n";
}

std::string sigmfBase(const std::string& path) {
    // At most one ending is removed: "rec.sigmf-data" gives "rec", and a path with none of these
    // endings comes back unchanged.
    for (const char* ending : {".sigmf-data", ".sigmf-meta", ".sigmf"}) {
        if (endsWith(path, ending)) return path.substr(0, path.size() - std::strlen(ending));
    }
    return path;
}

}  // namespace stream_output
