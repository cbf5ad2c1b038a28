#pragma once
// Sums of any index range of a growing sequence of values without visiting every value: the sum
// of all values before every kBlockSize-th index is kept, together with its rounding error
// (Neumaier's compensated summation), so that the difference of two long prefixes is as exact as
// a sum of the range itself. A range is two stored prefixes plus fewer than two blocks of values.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// A sum that carries the rounding error of every addition along.
struct CompensatedSum {
    double sum = 0;
    double error = 0;

    void Add(double value) {
        const double next = sum + value;
        error += std::abs(sum) >= std::abs(value) ? (sum - next) + value : (value - next) + sum;
        sum = next;
    }
    double Value() const { return sum + error; }
};

class BlockSums {
public:
    static constexpr std::size_t kBlockSize = 64;

    // Stores the prefixes that values [0, count) complete; valueAt(i) gives value i.
    template <class ValueAt> void Extend(std::size_t count, const ValueAt& valueAt) {
        while (Covered() + kBlockSize <= count) {
            CompensatedSum next = prefixes_.back();
            for (std::size_t i = Covered(); i < Covered() + kBlockSize; ++i)
                next.Add(valueAt(i));
            prefixes_.push_back(next);
        }
    }

    // The sum of values [first, last); valueAt covers at least [Covered(), last).
    template <class ValueAt>
    double Sum(std::size_t first, std::size_t last, const ValueAt& valueAt) const {
        CompensatedSum total;
        const std::size_t firstBlock = (first + kBlockSize - 1) / kBlockSize;
        const std::size_t lastBlock = std::min(last / kBlockSize, prefixes_.size() - 1);
        if (firstBlock >= lastBlock) {
            AddValues(total, first, last, valueAt);
            return total.Value();
        }
        AddValues(total, first, firstBlock * kBlockSize, valueAt);
        AddValues(total, lastBlock * kBlockSize, last, valueAt);
        total.Add(prefixes_[lastBlock].sum - prefixes_[firstBlock].sum);
        total.Add(prefixes_[lastBlock].error - prefixes_[firstBlock].error);
        return total.Value();
    }

    // The number of leading values that stored prefixes describe.
    std::size_t Covered() const { return (prefixes_.size() - 1) * kBlockSize; }

private:
    template <class ValueAt>
    static void AddValues(CompensatedSum& total, std::size_t first, std::size_t last,
                          const ValueAt& valueAt) {
        for (std::size_t i = first; i < last; ++i)
            total.Add(valueAt(i));
    }

    std::vector<CompensatedSum> prefixes_{CompensatedSum{}}; // [k]: values [0, k * kBlockSize)
};
