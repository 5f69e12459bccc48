/*
 * Makes QVA archive volumes as files and turns them into tapewrite items. makeQvaVolumesWith lets
 * a fill callback add to an ArchiveWriter whose bytes collect in a string sink. Any warning or
 * error fails the whole build. The stream is padded to whole bufsize records and split into
 * volumes, each written as a header file and a data file. qvaTapeItems joins the per-volume items,
 * and writeDriveTape wraps them in rewinds and retries the write.
 */
#include "QvaTape.h"

#include "QvaArchive.h"
#include "TgtLibrary.h"

#include <fstream>
#include <iterator>

namespace dravio::test {
namespace {

class Failures : public qva::CreateListener {
public:
    void warning(int code, const std::string &text) override { add(code, text); }
    void error(int code, const std::string &text) override { add(code, text); }
    std::string text;

private:
    // Reports are joined as "code: text" with "; " between them.
    void add(int code, const std::string &t) { text += (text.empty() ? "" : "; ") + std::to_string(code) + ": " + t; }
};

bool writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // False if the open or the write failed.
    return static_cast<bool>(out);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> QvaVolume::tapewriteItems() const
{
    // Each volume puts its header in one header-sized block and its data in bufsize blocks,
    // followed by one filemark.
    return {"--block", std::to_string(qva::kHeaderSize), headerFile, "--block", std::to_string(bufsize), dataFile,
            "--filemark"};
}

std::string QvaVolume::bytes() const { return readFile(headerFile) + readFile(dataFile); }

std::vector<QvaVolume> makeQvaVolumesWith(const QvaArchiveSpec &spec, const std::function<bool(qva::ArchiveWriter &)> &fill,
                                          const std::string &workDir, std::string *error)
{
    // On any failure the reason goes to *error, if given, and the result is empty.
    auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return std::vector<QvaVolume>{};
    };
    // Refused up front, since bufsize is a divisor below.
    if (spec.bufsize == 0)
        return fail("bufsize 0");
    qva::StringSink sink;
    Failures failures;
    qva::ArchiveWriter writer(sink, &failures);
    if (!fill(writer) || !writer.finish())
        return fail("the archive cannot be made");
    if (!failures.text.empty())
        return fail(failures.text);
    std::string stream = std::move(sink.bytes);
    // This rounds up to whole records: 25000 bytes at bufsize 10240 gives 3 records, padded with
    // NULs to 30720 bytes.
    const std::size_t records = (stream.size() + spec.bufsize - 1) / spec.bufsize;
    stream.resize(records * spec.bufsize, '\0');
    // A recordsPerVolume of 0 puts everything in one volume.
    const std::size_t perVolume = spec.recordsPerVolume ? spec.recordsPerVolume : records;

    std::vector<QvaVolume> volumes;
    // With 3 records and 2 per volume, the volumes cover records [0,2) and [2,3), so the last
    // volume can be shorter.
    for (std::size_t first = 0; first < records; first += perVolume) {
        const std::size_t begin = first * spec.bufsize;
        const std::size_t end = std::min(records, first + perVolume) * spec.bufsize;
        qva::VolumeHeader h;
        h.archiveId = spec.archiveId;
        h.volume = static_cast<long long>(volumes.size() + 1);
        h.label = spec.label;
        h.created = spec.created;
        h.bufsize = spec.bufsize;
        // entry is the offset, within this volume's data, of the first entry that starts inside
        // it. It stays -1 when no entry begins there.
        h.entry = -1;
        for (const std::uint64_t start : writer.entryStarts()) {
            if (start >= begin && start < end) {
                h.entry = static_cast<long long>(start - begin);
                break;
            }
        }
        QvaVolume v;
        v.number = static_cast<int>(h.volume);
        v.bufsize = spec.bufsize;
        // Files are named <archiveId>.<number>.hdr/.dat, so runs with the same id in the same
        // workDir overwrite each other.
        const std::string base = workDir + "/" + spec.archiveId + "." + std::to_string(v.number);
        v.headerFile = base + ".hdr";
        v.dataFile = base + ".dat";
        if (!writeFile(v.headerFile, qva::headerRecord(h)) || !writeFile(v.dataFile, stream.substr(begin, end - begin)))
            return fail("cannot write " + base);
        volumes.push_back(v);
    }
    return volumes;
}

std::vector<QvaVolume> makeQvaVolumes(const QvaArchiveSpec &spec, const std::string &workDir, std::string *error)
{
    return makeQvaVolumesWith(
        spec, [&](qva::ArchiveWriter &w) { return w.add(spec.source, spec.stored); }, workDir, error);
}

std::vector<std::string> qvaTapeItems(const std::vector<QvaVolume> &volumes)
{
    std::vector<std::string> items;
    for (const QvaVolume &v : volumes) {
        const auto more = v.tapewriteItems();
        items.insert(items.end(), more.begin(), more.end());
    }
    return items;
}

bool writeDriveTape(const std::string &driveUrl, const std::vector<std::string> &items, std::string *error)
{
    // Rewinding before and after means the tape starts at the front and is left at the front.
    std::vector<std::string> args = {"--rewind"};
    args.insert(args.end(), items.begin(), items.end());
    args.push_back("--rewind");
    std::string out;
    // A tape just loaded may first report a unit attention.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (runTapewrite(driveUrl, args, &out) == 0)
            return true;
    }
    if (error)
        *error = "tapewrite failed: " + out;
    return false;
}

}  // namespace dravio::test
