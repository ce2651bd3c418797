/*
 * Inflates one compressed element through two 256 KiB buffers and hands its bytes out forward
 * only. take and skipTo drain the output buffer and call more when it is empty; more refills the
 * input from the file and runs zlib. The constructor reads the tag first, which sets the claimed
 * length, and finish must come last to check that length against the real end.
 */
#include "files/mat_inflate.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quorvex::files::mat {

InflatedContent::InflatedContent(int fd, std::uint64_t offset, std::uint64_t compressedBytes, const Order& order,
                                 const std::function<void(std::uint64_t)>& advanced)
    : fd_(fd), offset_(offset), compressedBytes_(compressedBytes), advanced_(advanced), in_(1 << 18),
      out_(1 << 18) {
    if (inflateInit(&z_) != Z_OK) throw Damaged{"zlib could not start"};
    stream_.started = true;
    std::uint8_t tag[8];
    take(tag, 8);
    if (order.u32(tag) != miMATRIX) throw Damaged{"a compressed element holds no variable"};
    // The claim counts the 8-byte tag too, so content of 1000 bytes gives 1008; read adds the same
    // 8 to its offsets.
    claimed_ = 8 + static_cast<std::uint64_t>(order.u32(tag + 4));
    if (claimed_ > compressedBytes * deflateMostRatio) {
        throw Damaged{"a compressed variable claims " + std::to_string(claimed_) + " bytes, more than its " +
                      std::to_string(compressedBytes) + " compressed bytes can hold"};
    }
}

void InflatedContent::read(std::uint64_t at, std::uint8_t* out, std::size_t n) {
    skipTo(8 + at);
    take(out, n);
}

void InflatedContent::finish() {
    skipTo(claimed_);
    // Even with all claimed bytes taken, zlib may not have reported the end yet, so it is run on
    // until it does; any further output is an excess.
    while (!ended_) {
        if (available() != 0) throw Damaged{"a compressed variable inflates to more than it claims"};
        more();
    }
    if (available() != 0 || position_ != claimed_) {
        throw Damaged{"a compressed variable inflates to more than it claims"};
    }
}

void InflatedContent::more() {
    if (ended_) throw Damaged{"a compressed variable inflates to less than it claims"};
    for (;;) {
        if (z_.avail_in == 0) {
            if (consumed_ == compressedBytes_) throw Damaged{"a compressed variable ends before its data do"};
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(in_.size(), compressedBytes_ - consumed_));
            const std::size_t got = readAt(fd_, in_.data(), want, offset_ + consumed_);
            if (got != want) throw Damaged{"a compressed variable could not be read"};
            consumed_ += got;
            advanced_(got);
            z_.next_in = in_.data();
            z_.avail_in = static_cast<uInt>(got);
        }
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
        const int status = inflate(&z_, Z_NO_FLUSH);
        // Z_BUF_ERROR only means that zlib could make no progress with these buffers, so the loop
        // goes on and fetches more input.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            throw Damaged{std::string("a compressed variable does not inflate (zlib: ") +
                          (z_.msg != nullptr ? z_.msg : "corrupt data") + ")"};
        }
        first_ = 0;
        last_ = out_.size() - z_.avail_out;
        ended_ = status == Z_STREAM_END;
        // claimed_ is still 0 while the constructor reads the tag, so the limit cannot apply to
        // that first piece; finish catches an excess there.
        if (claimed_ != 0 && position_ + last_ > claimed_) {
            throw Damaged{"a compressed variable inflates to more than it claims"};
        }
        // An end without output must return too, so that finish sees ended_; a caller still
        // wanting bytes calls again and gets the refusal above.
        if (last_ != 0 || ended_) return;
    }
}

void InflatedContent::take(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        if (available() == 0) more();
        const std::size_t piece = std::min(n, available());
        std::memcpy(out, out_.data() + first_, piece);
        first_ += piece;
        position_ += piece;
        out += piece;
        n -= piece;
    }
}

void InflatedContent::skipTo(std::uint64_t at) {
    while (position_ < at) {
        if (available() == 0) more();
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(at - position_, available()));
        first_ += piece;
        position_ += piece;
    }
}

}  // namespace quorvex::files::mat
