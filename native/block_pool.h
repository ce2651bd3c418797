// Zero-filled memory kept for reuse by the runs of one thread.
//
// A run takes all its working memory zero-filled from its host. Fresh memory from the
// system costs a page fault per page on first touch, which for a short run is a large
// part of its time; a pool keeps the buffers a finished run gave back and hands them to
// the next run, cleared again, so that a thread running fibre after fibre touches the
// same pages. A buffer is reused when it holds at least the values asked for; a miss
// first lets go of the largest kept buffer that is too small, so the pool holds about
// one run's working set, never an accumulation of them. Small buffers (the scalar
// arguments of the named calls) are not worth keeping: they come from the allocator and
// go back to it. One pool serves one thread.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvex::native {

class BlockPool {
public:
    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;
    ~BlockPool();

    // Buffers of fewer doubles than this are not kept.
    static constexpr std::size_t smallestKept = 4096;

    // `count` doubles (at least one), every one 0.0; nullptr when memory runs out.
    double* take(std::size_t count);
    // Gives back a buffer from take() for reuse (or frees it, when small).
    void give(double* buffer);

    // Gives every kept buffer back to the system (those lent out stay lent).
    void releaseKept();

    // Bytes of all buffers the pool has from the system (lent out or kept).
    std::size_t heldBytes() const { return heldBytes_; }

private:
    struct Buffer {
        double* values = nullptr;
        std::size_t capacity = 0;  // doubles
    };
    std::vector<Buffer> kept_;  // free for reuse
    std::vector<Buffer> lent_;  // taken and not yet given back
    std::size_t heldBytes_ = 0;
};

}  // namespace quorvex::native
