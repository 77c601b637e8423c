// random_sequence -- rand()'s sequence of glibc from a state of its own, as
// evenly spread integers in 0 ... 32767
#include "numbers.hpp"

#include <algorithm>
#include <cstring>

namespace {

// The state size that selects rand()'s own kind of generator: the additive
// feedback generator of degree 31 that srand seeds.
constexpr std::size_t rand_state_bytes = 128;

} // namespace

random_sequence::random_sequence(unsigned seed)
{
    static_assert(sizeof(words_) == rand_state_bytes, "rand()'s state is 32 words of 32 bits");
    // initstate_r reads fields of data_ before it sets them.
    std::memset(&data_, 0, sizeof(data_));
    initstate_r(seed, reinterpret_cast<char*>(words_), rand_state_bytes, &data_);
}

random_sequence::random_sequence(const random_sequence& other) { *this = other; }

random_sequence& random_sequence::operator=(const random_sequence& other)
{
    if (this == &other)
        return *this;
    std::copy(std::begin(other.words_), std::end(other.words_), std::begin(words_));
    data_ = other.data_;
    // The pointers of random_data lead into the words; a copy's lead into its own.
    const auto rebase = [&](std::int32_t* p) { return p == nullptr ? p : words_ + (p - other.words_); };
    data_.fptr = rebase(other.data_.fptr);
    data_.rptr = rebase(other.data_.rptr);
    data_.state = rebase(other.data_.state);
    data_.end_ptr = rebase(other.data_.end_ptr);
    return *this;
}

int random_sequence::next()
{
    std::int32_t r = 0;
    random_r(&data_, &r);
    return static_cast<int>(r >> 16);
}
