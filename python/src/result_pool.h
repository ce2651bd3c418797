// Memory of the result arrays of quorvex.synapse, kept for the next call once an array
// dies.
//
// A script's loop of calls drops each result (or the one before it) as the next one
// comes: freed, its pages went back to the system, and the next call faulted them in
// again, a page at a time, a large part of a short call's time. A result array here
// holds a std::vector taken from the pool of its element type; when NumPy lets go of
// the array, the vector goes back to the pool, and the next call of about its length
// runs in it. Live arrays never share memory: a vector is in the pool only while no
// array holds it. The pool keeps at most keptBytes, the vectors last given back; short
// vectors are not kept. The pools are the process's, shared by all threads (an array
// may die in another thread than the one that made it), and never destroyed, so that an
// array that outlives the interpreter's teardown still has a pool to go back to.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace quorvex::python {

namespace py = pybind11;

template <typename T>
class ResultPool {
public:
    // Vectors of fewer bytes than this come from the allocator and go back to it.
    static constexpr std::size_t smallestKeptBytes = 32768;
    // At most this many bytes wait in the pool: a 1 s call at 100 kHz gives back 2.4 MB of
    // doubles, a 100 s call 240 MB (its rates and the counts' doubles), and a loop of such
    // calls keeps them all for its next call.
    static constexpr std::size_t keptBytes = std::size_t{256} << 20;

    // An empty vector with room for at least `count` values: the smallest kept one that
    // has it, if it is no more than twice that, so that a short result does not hold a
    // long one's memory; else a new one without any room.
    std::vector<T> take(std::size_t count) {
        const std::lock_guard<std::mutex> lock(mutex_);
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            const std::size_t room = it->capacity();
            if (room >= count && room / 2 <= count && (best == kept_.end() || room < best->capacity())) {
                best = it;
            }
        }
        if (best == kept_.end()) {
            return {};
        }
        std::vector<T> values = std::move(*best);
        kept_.erase(best);
        held_ -= bytesOf(values);
        values.clear();
        return values;
    }

    // Keeps `values` for a later take, letting go of the oldest kept ones past keptBytes.
    // Throws nothing: it runs in an array's capsule destructor (a C callback of Python's)
    // and in a destructor of the call, where an exception would end the process; when the
    // pool cannot grow its list, `values` is freed instead of kept.
    void give(std::vector<T>&& values) noexcept {
        const std::size_t bytes = bytesOf(values);
        if (bytes < smallestKeptBytes || bytes > keptBytes) {
            return;  // freed here, with `values`
        }
        std::vector<T> kept = std::move(values);
        const std::lock_guard<std::mutex> lock(mutex_);
        try {
            kept_.push_back(std::move(kept));
        } catch (const std::bad_alloc&) {
            return;  // freed with `kept`
        }
        held_ += bytes;
        while (held_ > keptBytes) {
            held_ -= bytesOf(kept_.front());
            kept_.pop_front();
        }
    }

    // Bytes of the vectors waiting in the pool.
    std::size_t heldBytes() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }

    // The process's pool for result arrays of T.
    static ResultPool& shared() {
        static auto* pool = new ResultPool;  // never destroyed: see above
        return *pool;
    }

private:
    static std::size_t bytesOf(const std::vector<T>& values) { return values.capacity() * sizeof(T); }

    std::mutex mutex_;
    std::deque<std::vector<T>> kept_;  // oldest first
    std::size_t held_ = 0;
};

// A one-dimensional NumPy array of `values` that gives its vector back to the shared
// pool when it dies.
template <typename T>
py::array_t<T> pooledArray(std::vector<T>&& values) {
    auto* owner = new std::vector<T>(std::move(values));
    py::capsule release(owner, [](void* p) {
        auto* lent = static_cast<std::vector<T>*>(p);
        ResultPool<T>::shared().give(std::move(*lent));
        delete lent;
    });
    const auto size = static_cast<py::ssize_t>(owner->size());
    return py::array_t<T>({size}, {static_cast<py::ssize_t>(sizeof(T))}, owner->data(), release);
}

}  // namespace quorvex::python
