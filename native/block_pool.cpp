#include "native/block_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorvex::native {

BlockPool::~BlockPool() {
    for (const Buffer& buffer : kept_) {
        std::free(buffer.values);
    }
    for (const Buffer& buffer : lent_) {
        std::free(buffer.values);
    }
}

double* BlockPool::take(std::size_t count) {
    const std::size_t wanted = std::max<std::size_t>(count, 1);
    if (wanted < smallestKept) {
        return static_cast<double*>(std::calloc(wanted, sizeof(double)));
    }
    // The smallest kept buffer that is large enough.
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->capacity >= wanted && (best == kept_.end() || it->capacity < best->capacity)) {
            best = it;
        }
    }
    if (best != kept_.end()) {
        const Buffer buffer = *best;
        kept_.erase(best);
        std::memset(buffer.values, 0, wanted * sizeof(double));
        lent_.push_back(buffer);
        return buffer.values;
    }
    // A miss: the largest kept buffer that is too small goes, and a new one comes with an
    // eighth of headroom, so that the next run's slightly longer buffer (a lower cf has a
    // longer lead-in) still fits.
    if (!kept_.empty()) {
        const auto largest = std::max_element(kept_.begin(), kept_.end(),
                                              [](const Buffer& a, const Buffer& b) { return a.capacity < b.capacity; });
        heldBytes_ -= largest->capacity * sizeof(double);
        std::free(largest->values);
        kept_.erase(largest);
    }
    const std::size_t capacity = wanted > std::size_t(-1) / 16 ? wanted : wanted + wanted / 8;
    auto* values = static_cast<double*>(std::calloc(capacity, sizeof(double)));
    if (values == nullptr) {
        return nullptr;
    }
    lent_.push_back(Buffer{values, capacity});
    heldBytes_ += capacity * sizeof(double);
    return values;
}

void BlockPool::releaseKept() {
    for (const Buffer& buffer : kept_) {
        heldBytes_ -= buffer.capacity * sizeof(double);
        std::free(buffer.values);
    }
    kept_.clear();
}

void BlockPool::give(double* buffer) {
    const auto found =
        std::find_if(lent_.begin(), lent_.end(), [buffer](const Buffer& b) { return b.values == buffer; });
    if (found != lent_.end()) {
        kept_.push_back(*found);
        lent_.erase(found);
    } else {
        std::free(buffer);  // a small one
    }
}

}  // namespace quorvex::native
