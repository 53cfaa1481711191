// sporvisaren-bench-report: turns the benchmark suite's JSON results into
// the tables of docs/PERFORMANCE.md (and prints them).
//
//   sporvisaren-bench-report --out FILE [--notes FILE] [--context KEY=VALUE]... RESULTS.json...

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// Reduces Google Benchmark JSON files to one result per benchmark and writes them as three
// Markdown tables: machine, targets and all figures. Control starts in main, where read_results
// passes each run through parse_run, fills a map keyed by run name and notes the names in the
// order of their first appearance. Two readers then share that map: targets looks up a few results
// by name prefix and judges them, while describe turns a single result into a row worded for its
// family. Run times stay in nanoseconds until duration formats them. Unreadable files, bad JSON
// and missing required keys surface as exceptions, which main turns into exit code 1.
struct Result
{
    std::string name; // run name, e.g. BM_Message/rows:30/changed:1/large:1/cache:1
    double time_ns = 0;
    // Shown beside the median as "(5 runs)". When read_results picks the middle run itself, it
    // overwrites this with the number of single runs it found.
    int repetitions = 1;
    // The numeric fields of the run that are not the library's own, under their JSON names.
    std::map<std::string, double> counters;
    // Empty is taken as success. A text here keeps the result out of the targets and replaces the
    // figures in its table row.
    std::string error;
    std::string label;
};

// A unit other than the three tested is taken as nanoseconds, so "ns" needs no branch. 2.5 with
// "ms" gives 2500000.
double to_ns(double value, const std::string &unit)
{
    if (unit == "us")
        return value * 1e3;
    if (unit == "ms")
        return value * 1e6;
    if (unit == "s")
        return value * 1e9;
    return value;
}

// Absent fields fall back to the defaults given to value(), but a field of the wrong type throws
// and ends the whole report.
Result parse_run(const json &run)
{
    // Google Benchmark writes user counters into the same object as its own fields, so they can
    // only be told apart by name. A numeric library field left out of this list would turn up
    // among the counters.
    static const std::vector<std::string> not_counters = {"name",
                                                          "run_name",
                                                          "run_type",
                                                          "repetitions",
                                                          "repetition_index",
                                                          "threads",
                                                          "iterations",
                                                          "real_time",
                                                          "cpu_time",
                                                          "time_unit",
                                                          "family_index",
                                                          "label",
                                                          "aggregate_name",
                                                          "aggregate_unit",
                                                          "error_occurred",
                                                          "error_message",
                                                          "per_family_instance_index"};
    Result result;
    // An aggregate's name carries a suffix such as "_median", while its run_name does not. Taking
    // run_name first puts aggregates and single runs of one benchmark under the same key.
    result.name = run.value("run_name", run.value("name", std::string()));
    if (run.value("error_occurred", false))
        result.error = run.value("error_message", std::string("failed"));
    // This is wall-clock time; cpu_time is not used.
    result.time_ns = to_ns(run.value("real_time", 0.0), run.value("time_unit", std::string("ns")));
    result.repetitions = run.value("repetitions", 1);
    result.label = run.value("label", std::string());
    // Text and boolean fields fail the number test. items_per_second passes both tests, which is
    // how describe can read it as a counter.
    for (const auto &[key, value] : run.items())
        if (value.is_number() && std::find(not_counters.begin(), not_counters.end(), key) == not_counters.end())
            result.counters[key] = value.get<double>();
    return result;
}

// The median of every benchmark: the suite's own where it gives one, else
// the middle of the single runs.
std::map<std::string, Result> read_results(const std::vector<std::string> &files, json *context,
                                           std::vector<std::string> *order)
{
    // Two stores, because a file may hold single runs, aggregates or both. Which of them wins is
    // settled only after all the files are read.
    std::map<std::string, Result> medians;
    std::map<std::string, std::vector<Result>> runs;
    for (const std::string &file : files) {
        std::ifstream in(file);
        if (!in)
            throw std::runtime_error("cannot read " + file);
        const json document = json::parse(in);
        // Only the first file's context is kept, so the machine table describes that file even
        // when others were measured elsewhere.
        if (context->is_null())
            *context = document.at("context");
        for (const json &run : document.at("benchmarks")) {
            const Result result = parse_run(run);
            // A linear search keeps the order of first appearance, which the sorted maps would
            // lose. A name that comes back in a later file is not listed twice.
            if (std::find(order->begin(), order->end(), result.name) == order->end())
                order->push_back(result.name);
            // Aggregates other than the median are dropped here, though their names are already in
            // the order list; main therefore checks that a name has a result. If two files give a
            // median for one name, the later one stays.
            if (run.value("run_type", std::string("iteration")) != "aggregate")
                runs[result.name].push_back(result);
            else if (run.value("aggregate_name", std::string()) == "median")
                medians[result.name] = result;
        }
    }
    for (auto &[name, list] : runs) {
        if (medians.count(name))
            continue;
        // One failed repetition marks the whole benchmark as failed, so that a median of the
        // remaining runs does not hide it.
        const auto failed = std::find_if(list.begin(), list.end(), [](const Result &r) { return !r.error.empty(); });
        if (failed != list.end()) {
            medians[name] = *failed;
            continue;
        }
        // The list has at least one entry, since a key is only created by adding a run to it.
        std::sort(list.begin(), list.end(), [](const Result &a, const Result &b) { return a.time_ns < b.time_ns; });
        // With an even count this is the upper of the two middle runs: four runs of 1, 2, 3 and 4
        // ns give index 2, so 3 ns. The whole run is copied, so its counters belong to the same
        // run as its time.
        Result middle = list[list.size() / 2];
        middle.repetitions = static_cast<int>(list.size());
        medians[name] = middle;
    }
    return medians;
}

// snprintf cuts the text at 63 characters instead of overrunning the buffer. A NaN comes out as
// the text nan, which is how a missing counter shows in the table.
std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Three significant digits, more for large values.
std::string figure(double value)
{
    // The absolute value lets negative figures follow the same steps. 123.4 gives "123", 12.34
    // gives "12.3", 1.234 gives "1.23" and 0.1234 gives "0.123".
    const double magnitude = std::fabs(value);
    return fixed(value, magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3);
}

// The unit is chosen before rounding: 1500 gives "1.50 µs", but 999.9 still counts as nanoseconds
// and prints "1000 ns". Counters held in milliseconds must be multiplied by 1e6 before they come
// here.
std::string duration(double ns)
{
    if (ns >= 1e9)
        return figure(ns / 1e9) + " s";
    if (ns >= 1e6)
        return figure(ns / 1e6) + " ms";
    if (ns >= 1e3)
        return figure(ns / 1e3) + " µs";
    return figure(ns) + " ns";
}

// Splits a run name at its slashes and keeps the parts with a colon. "BM_Message/rows:30/cache:1"
// gives rows = 30 and cache = 1; the family has no colon and drops out. The values stay text.
std::map<std::string, std::string> parameters(const std::string &name)
{
    std::map<std::string, std::string> values;
    std::stringstream parts(name);
    std::string part;
    while (std::getline(parts, part, '/')) {
        const auto colon = part.find(':');
        if (colon != std::string::npos)
            values[part.substr(0, colon)] = part.substr(colon + 1);
    }
    return values;
}

// A name without a slash comes back whole, because substr accepts npos as a length.
std::string family(const std::string &name)
{
    return name.substr(0, name.find('/'));
}

// Anything but "1" reads as off, including the empty text of a parameter that the name does not
// have.
std::string on_off(const std::string &value)
{
    return value == "1" ? "on" : "off";
}

// One table row: what was measured, and its figures.
struct Line
{
    std::string what;
    // In the rows made by targets this holds the measured figure, and the field below holds the
    // verdict.
    std::string median;
    std::string figures;
};

// Each result yields a line, whether its family is known or not; the empty optional is used by
// main for names without a result. The family strings, parameter names and counter names here must
// match those in the benchmarks.
std::optional<Line> describe(const Result &r)
{
    const std::string f = family(r.name);
    // Not const, because operator[] inserts an empty text for a missing parameter. The row then
    // shows a gap and the report goes on.
    auto p = parameters(r.name);
    // A missing counter becomes NaN and is printed as such, whereas at() alone would throw and
    // stop the report.
    auto counter = [&](const char *key) { return r.counters.count(key) ? r.counters.at(key) : NAN; };
    Line line;
    line.median = duration(r.time_ns);
    if (f == "BM_PayloadDecoding") {
        line.what = "payload decoding and hand-off record, per message";
    } else if (f == "BM_Message") {
        line.what = "message + board rebuild, " + p["rows"] + " rows, " +
                    (p["changed"] == "1" ? "changed" : "unchanged") + ", " + (p["large"] == "1" ? "large" : "small") +
                    " pictures, cache " + on_off(p["cache"]);
        // One message per iteration, so a billion nanoseconds divided by the time is the rate:
        // 2000000 ns gives "500 messages/s".
        line.figures = figure(1e9 / r.time_ns) + " messages/s";
    } else if (f == "BM_PictureCell") {
        line.what = std::string("one picture cell, ") + (p["large"] == "1" ? "large" : "small") + " picture, cache " +
                    on_off(p["cache"]);
    } else if (f == "BM_PhotoFirstSight") {
        // The label names the photo if the benchmark set one; otherwise the number from the run
        // name stands in.
        line.what = "first sight of photo " + (r.label.empty() ? p["photo"] : r.label) + " (" +
                    fixed(counter("width"), 0) + " x " + fixed(counter("height"), 0) + "), " +
                    (p["reduced"] == "1" ? "as the board decodes it" : "full decode");
        line.figures = "fitted picture " + fixed(counter("level_difference"), 2) + " levels from the full decode's";
    } else if (f == "BM_FirstSightDecode") {
        line.what = "first sight of a large picture, " + r.label + " (" + fixed(counter("width"), 0) + " x " +
                    fixed(counter("height"), 0) + ")";
        line.figures = figure(counter("ms_per_megapixel")) + " ms per megapixel";
    } else if (f == "BM_PictureFit") {
        line.what = "the fit alone of a decoded 4000 x 3000 picture";
        line.figures = figure(counter("ms_per_megapixel")) + " ms per megapixel";
    } else if (f == "BM_QueuedBurst") {
        line.what = p["queued"] + " messages queued at once, 10-row board of small pictures, per burst";
        line.figures = figure(counter("items_per_second")) + " messages/s";
    } else if (f == "BM_RebuildWithLargeIndex") {
        line.what = "30-row board rebuild, picture index of " + fixed(counter("index_entries"), 0) + " entries";
    } else if (f == "BM_DistinctKeyBurst") {
        line.what = p["keys"] + " distinct keys queued at once, until drained, " +
                    (p["board"] == "1" ? "with the 10-row board" : "row table alone") +
                    (p["debug_shown"] == "1" ? ", Debug page on screen" : "");
        line.figures = figure(counter("items_per_second")) + " messages/s";
    } else if (f == "BM_PictureIndex") {
        line.what = "picture index from " + p["lines"] + " vehicle lines";
    } else if (f == "BM_PictureIndexFromFile") {
        line.what = "picture index from a " + p["MiB"] + " MiB vehicle data file";
        line.figures = fixed(counter("lines"), 0) + " lines";
    } else if (f == "BM_PictureIndexSkipsLargeFile") {
        line.what = "a " + p["MB"] + " MB vehicle data file passed over";
    } else if (f == "BM_EndToEnd") {
        line.what = "end to end, " + p["messages"] + " messages, board " +
                    (p["rows"] == "1" ? "showing rows" : "showing no rows");
        line.figures = "program " + figure(counter("program_msgs_per_s")) + " msg/s, mosquitto_sub " +
                       figure(counter("mosquitto_sub_msgs_per_s")) + " msg/s, ratio " + fixed(counter("ratio"), 2) +
                       ", " + fixed(counter("rows_shown"), 0) + " rows shown";
    } else if (f == "BM_StartupBurst") {
        // The sizes in this text are fixed words, not read from the result, so they have to be
        // changed together with the benchmark.
        line.what = "start-up burst, 500 retained messages, 200 keys, 30-row board of large pictures";
        // The counters are in milliseconds and duration takes nanoseconds: 1500 becomes 1.5e9 and
        // prints as "1.50 s".
        line.figures = "first start: settled " + duration(counter("settled_ms") * 1e6) + ", longest GUI block " +
                       duration(counter("longest_block_ms") * 1e6) + "; first decode of the 30 pictures alone " +
                       duration(counter("first_decodes_ms") * 1e6) + "; start with them decoded: settled " +
                       duration(counter("settled_without_decodes_ms") * 1e6) + ", longest GUI block " +
                       duration(counter("longest_block_without_decodes_ms") * 1e6);
    } else if (f == "BM_PeakMemory") {
        line.what = "peak memory after " + p["keys"] + " distinct keys";
        line.figures = "peak RSS " + fixed(counter("peak_rss_mib"), 1) + " MiB, growth " +
                       fixed(counter("growth_mib"), 1) + " MiB, " + fixed(counter("rows"), 0) + " rows";
    } else {
        // A benchmark not known here still gets a row, under its raw name and without figures.
        line.what = r.name;
    }
    // Placed after the chain so that it overrides figures built from counters that a failed run
    // may lack.
    if (!r.error.empty())
        line.figures = "FAILED: " + r.error;
    line.median += r.repetitions > 1 ? " (" + std::to_string(r.repetitions) + " runs)" : " (1 run)";
    return line;
}

// Compares only the start of the name, since Google Benchmark can append parts such as
// "/repeats:5". Failed results are skipped, and if several names match, the first in text order
// wins. The pointer leads into the map and is valid only as long as the map is.
const Result *find(const std::map<std::string, Result> &results, const std::string &prefix)
{
    for (const auto &[name, result] : results)
        if (name.rfind(prefix, 0) == 0 && result.error.empty())
            return &result;
    return nullptr;
}

std::string verdict(bool met)
{
    return met ? "met" : "**not met**";
}

// A target whose benchmark is absent or failed gets no row at all, rather than "not met". A
// missing counter is stricter: at() throws and no report is written.
std::vector<Line> targets(const std::map<std::string, Result> &results)
{
    std::vector<Line> lines;
    const Result *warm = find(results, "BM_Message/rows:30/changed:1/large:1/cache:1");
    const Result *cold = find(results, "BM_Message/rows:30/changed:1/large:1/cache:0");
    if (warm && cold) {
        // Cold over warm: 250 ms against 4 ms is 62.5 times. Both conditions must hold, so 6 ms
        // would miss the target however large the factor.
        const double speedup = cold->time_ns / warm->time_ns;
        lines.push_back(
            {"rebuild, 30 rows of large pictures, cache warm: under 5 ms and 50 times faster",
             duration(warm->time_ns) + " against " + duration(cold->time_ns) + ": " + figure(speedup) + " times",
             verdict(warm->time_ns < 5e6 && speedup >= 50)});
    }
    if (const Result *burst = find(results, "BM_StartupBurst")) {
        const double rest = burst->counters.at("settled_without_decodes_ms");
        lines.push_back(
            {"start-up burst settled, apart from the first decodes: under 2 s",
             duration(rest * 1e6) + " (first decodes " + duration(burst->counters.at("first_decodes_ms") * 1e6) + ")",
             verdict(rest < 2000)});
    }
    if (const Result *none = find(results, "BM_EndToEnd/rows:0")) {
        // The prefix leaves the message count open, so with several counts this is the first name
        // in text order.
        const double ratio = none->counters.at("ratio");
        lines.push_back({"end to end, no rows shown: at least a third of mosquitto_sub's rate",
                         "ratio " + fixed(ratio, 2), verdict(ratio >= 1.0 / 3)});
    }
    // The longest burst with the board showing rows.
    if (const Result *rows = find(results, "BM_EndToEnd/rows:1/messages:20000/")) {
        const double rate = rows->counters.at("program_msgs_per_s");
        lines.push_back(
            {"end to end, " + fixed(rows->counters.at("rows_shown"), 0) + "-row board: at least 1,000 messages/s",
             figure(rate) + " messages/s", verdict(rate >= 1000)});
    }
    return lines;
}

// Column count comes from the header alone and rows are not checked against it, so callers must
// pass rows of the same width. Empty header texts still produce the header line that a Markdown
// table needs.
std::string table(const std::vector<std::string> &header, const std::vector<std::vector<std::string>> &rows)
{
    std::string out = "|";
    for (const std::string &h : header)
        out += " " + h + " |";
    out += "\n|";
    for (size_t i = 0; i < header.size(); ++i)
        out += "---|";
    out += "\n";
    for (const auto &row : rows) {
        out += "|";
        for (const std::string &cell : row)
            out += " " + cell + " |";
        out += "\n";
    }
    return out;
}

// Texts are taken out as they are, because dump() would put quotes round them; numbers such as
// num_cpus go through dump(). A missing key gives "unknown" instead of an exception.
std::string context_value(const json &context, const char *key)
{
    if (!context.contains(key))
        return "unknown";
    const json &value = context.at(key);
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Exit code 2 marks a wrong command line, as opposed to 1 for a failure while making the report.
int usage()
{
    std::cerr << "usage: sporvisaren-bench-report --out FILE [--notes FILE] [--context KEY=VALUE]... RESULTS.json...\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string out_file, notes_file;
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, std::string>> extra_context;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option in last place has no value, fails this test and ends in the usage text, as it
        // starts with a dash.
        if ((argument == "--out" || argument == "--notes" || argument == "--context") && i + 1 < argc) {
            // The value is taken even if it starts with a dash. For --context the first equals
            // sign splits it: "A=b=c" gives key A and value "b=c".
            const std::string value = argv[++i];
            if (argument == "--out")
                out_file = value;
            else if (argument == "--notes")
                notes_file = value;
            else if (value.find('=') != std::string::npos)
                extra_context.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
            else
                return usage();
        } else if (!argument.empty() && argument[0] != '-') {
            inputs.push_back(argument);
        } else {
            return usage();
        }
    }
    if (out_file.empty() || inputs.empty())
        return usage();

    try {
        // Must start out null, which is how read_results knows that no context has been taken yet.
        json context;
        // The table lists the benchmarks in the order in which the suite ran them.
        std::vector<std::string> order;
        const std::map<std::string, Result> results = read_results(inputs, &context, &order);

        std::vector<std::vector<std::string>> machine = {
            {"CPU", context_value(context, "cpu_model") + ", " + context_value(context, "num_cpus") + " cores (" +
                        context_value(context, "mhz_per_cpu") + " MHz)"},
            {"System", context_value(context, "os") + ", " + context_value(context, "kernel")},
            {"Qt", context_value(context, "qt") + " (platform " + context_value(context, "qt_platform") + ")"},
            {"libmosquitto", context_value(context, "libmosquitto")},
            {"Google Benchmark", context_value(context, "google_benchmark")},
            {"Compiler", context_value(context, "compiler") + ", " + context_value(context, "build_type")},
            {"Run", context_value(context, "date")},
        };
        // Added below the fixed rows; a key that is already there gets a second row and replaces
        // nothing.
        for (const auto &[key, value] : extra_context)
            machine.push_back({key, value});

        std::vector<std::vector<std::string>> target_rows;
        for (const Line &line : targets(results))
            target_rows.push_back({line.what, line.median, line.figures});
        std::vector<std::vector<std::string>> rows;
        // Names that only had aggregates other than a median have no result and are passed over.
        for (const std::string &name : order)
            if (const std::optional<Line> line = results.count(name) ? describe(results.at(name)) : std::nullopt)
                rows.push_back({line->what, line->median, line->figures});

        std::string text = "# Performance\n\n"
                           "Written by `scripts/bench` from the benchmark suite in `bench/` (Google Benchmark). "
                           "Every figure is the median of the runs given with it.\n\n";
        text += "## Machine\n\n" + table({"", ""}, machine) + "\n";
        text += "## Targets\n\n" + table({"Target", "Figure", ""}, target_rows) + "\n";
        text += "## All figures\n\n" + table({"Benchmark", "Median", "Figures"}, rows) + "\n";
        // Printed before the notes are added, so the console shows the tables alone, and shows
        // them even if the notes cannot be read.
        std::cout << text;
        if (!notes_file.empty()) {
            std::ifstream notes(notes_file);
            if (!notes)
                throw std::runtime_error("cannot read " + notes_file);
            text += std::string(std::istreambuf_iterator<char>(notes), std::istreambuf_iterator<char>());
        }
        // Opening empties an existing file, so this waits until the inputs and notes have been
        // read; an earlier failure leaves the old report in place.
        std::ofstream out(out_file);
        out << text;
        // Also catches a failed open, since writing to an unopened stream puts it in a failed
        // state.
        if (!out)
            throw std::runtime_error("cannot write " + out_file);
    } catch (const std::exception &e) {
        std::cerr << "sporvisaren-bench-report: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
