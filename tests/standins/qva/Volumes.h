// Where the qva stand-in reads archive volumes from: standard input, or a
// tape drive through the tools' SCSI transport.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace reel {
class Transport;
struct Tool;
}

namespace qva {

class VolumeSource {
public:
    enum class Read {
        Data,         // bytes delivered
        EndOfVolume,  // the volume's data is over (a filemark, or the end of a pipe)
        EndOfData,    // nothing recorded at this position (no header read)
        TooLong,      // a record longer than the read size
        Failed,       // a read error; the reason is given
    };
    virtual ~VolumeSource() = default;

    // The header record at the current position.
    virtual Read header(std::string &record, std::string &why) = 0;
    // The next bytes of the volume's data: valid until the next call.
    virtual Read data(const char *&bytes, std::size_t &length, std::string &why) = 0;
    // Called when the archive has been read as far as it will be: a pipe is
    // read to its end, so that its writer finishes; a tape stays where it
    // is, after the archive's last record and before its filemark, so that
    // spacing forward one filemark reaches the next archive.
    virtual void finishVolume() {}
    // Whether a further volume can be put in place (a tape can be changed).
    virtual bool changeable() const = 0;
    // Lets go of the device while the operator changes tapes, and takes it
    // again afterwards.
    virtual void release() {}
    virtual bool reacquire(std::string & /*why*/) { return true; }
};

// An archive on standard input.
class PipeSource : public VolumeSource {
public:
    explicit PipeSource(int fd) : fd_(fd) {}
    Read header(std::string &record, std::string &why) override;
    Read data(const char *&bytes, std::size_t &length, std::string &why) override;
    void finishVolume() override;
    bool changeable() const override { return false; }

private:
    int fd_;
    std::vector<char> buffer_ = std::vector<char>(1024 * 1024);
};

// An archive on tape: records read with READ(6) in variable-block mode,
// each at most `recordSize` bytes long.  Filemarks end volumes.
class TapeSource : public VolumeSource {
public:
    TapeSource(std::string device, std::size_t recordSize);
    ~TapeSource() override;

    // Opens the device ("ntapeN" as REEL_DEVICES or sysfs list the drives,
    // a /dev/sgN path or an iscsi:// URL) and waits for it to be ready.
    bool open(std::string &why);

    Read header(std::string &record, std::string &why) override;
    Read data(const char *&bytes, std::size_t &length, std::string &why) override;
    bool changeable() const override { return true; }
    void release() override;
    bool reacquire(std::string &why) override { return open(why); }

private:
    Read readRecord(std::size_t size, std::size_t &got, std::string &why);

    std::string device_;
    std::size_t recordSize_;
    std::unique_ptr<reel::Transport> transport_;
    std::unique_ptr<reel::Tool> tool_;
    std::vector<unsigned char> buffer_;
};

}  // namespace qva
