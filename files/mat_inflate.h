// Inflation of a compressed variable (miCOMPRESSED) of a version 7 MAT file, beside the
// plain read of an uncompressed one: both give a variable's content forward only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include <zlib.h>

#include "files/mat_file.h"

namespace quorvex::files::mat {

// The content of one matrix (what follows its miMATRIX tag), read forward only: an
// uncompressed one straight from the file, a compressed one as it inflates, so that
// each is read (and inflated) once.
class Content {
public:
    virtual ~Content() = default;
    // Its length as its tag claims.
    virtual std::uint64_t size() const = 0;
    // Copies n bytes at `at`, which is never before the end of the previous read.
    virtual void read(std::uint64_t at, std::uint8_t* out, std::size_t n) = 0;
    // True when every byte of size() is known to be there (a stretch of the file checked
    // against its length), so a reader may allocate for all of them before it reads.
    virtual bool held() const { return false; }
    // The offset in the file of the content's byte `at`, when it lies there as it is.
    virtual std::optional<std::uint64_t> fileOffset(std::uint64_t) const { return std::nullopt; }
};

class FileContent final : public Content {
public:
    FileContent(int fd, std::uint64_t start, std::uint64_t size) : fd_(fd), start_(start), size_(size) {}
    std::uint64_t size() const override { return size_; }
    void read(std::uint64_t at, std::uint8_t* out, std::size_t n) override {
        if (readAt(fd_, out, n, start_ + at) != n) throw Damaged{"a variable could not be read"};
    }
    bool held() const override { return true; }
    std::optional<std::uint64_t> fileOffset(std::uint64_t at) const override { return start_ + at; }

private:
    int fd_;
    std::uint64_t start_, size_;
};

// A compressed element's content, inflated as it is read; finish() inflates the rest
// and checks that it is whole and exactly as long as it claims.
class InflatedContent final : public Content {
public:
    // Starts inflating the element of `compressedBytes` at `offset` and reads the tag of
    // the variable inside it; `advanced` is told of every compressed byte read.
    InflatedContent(int fd, std::uint64_t offset, std::uint64_t compressedBytes, const Order& order,
                    const std::function<void(std::uint64_t)>& advanced);
    InflatedContent(const InflatedContent&) = delete;
    InflatedContent& operator=(const InflatedContent&) = delete;

    std::uint64_t size() const override { return claimed_ - 8; }
    void read(std::uint64_t at, std::uint8_t* out, std::size_t n) override;
    void finish();

private:
    int fd_;
    std::uint64_t offset_, compressedBytes_;
    const std::function<void(std::uint64_t)>& advanced_;
    // zlib's state, ended even when the constructor throws after starting it.
    struct Stream {
        z_stream z{};
        bool started = false;
        Stream() = default;
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        ~Stream() {
            if (started) inflateEnd(&z);
        }
    } stream_;
    z_stream& z_ = stream_.z;
    bool ended_ = false;
    std::vector<std::uint8_t> in_, out_;
    std::size_t first_ = 0, last_ = 0;  // the inflated bytes not yet taken: out_[first_, last_)
    std::uint64_t consumed_ = 0;        // compressed bytes read
    std::uint64_t position_ = 0;        // inflated bytes taken
    std::uint64_t claimed_ = 0;         // the inflated length the element claims, its tag included

    std::size_t available() const { return last_ - first_; }

    // Inflates the next piece into out_ (all of out_ taken before).
    void more();
    void take(std::uint8_t* out, std::size_t n);
    void skipTo(std::uint64_t at);
};

}  // namespace quorvex::files::mat
