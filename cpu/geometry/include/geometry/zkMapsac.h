#pragma once

#include "base/zkRandom.h"

#include <cfloat>
#include <vector>

// The random search that the robust estimators share. One seeded sequence of samples (each a set of
// distinct match indices) is split over the worker threads: thread k of T takes samples k x share to
// (k + 1) x share - 1, share = sampleCount / T (the remainder is never sampled), so a result depends on
// the thread count and is the same for a given count. Candidates are ranked first by the number of golden
// matches they satisfy, then by a truncated error sum.
namespace Zelkor::Geomkit::Mapsac {

// The value FLT_MAX as a double: the error of a candidate whose truncated sum passed its bound.
inline constexpr double kLargeError = double(FLT_MAX);

// Draws samples of distinct indices into 0 .. matchCount - 1, from seed 0.
class SampleSequence {
public:
    SampleSequence(int matchCount, int sampleSize) : _matchCount(matchCount), _sampleSize(sampleSize) {}

    // One index: trunc(r x (1 / 32767) x m) in single precision, clamped to 0 .. m - 1.
    int drawIndex()
    {
        const float r = float(Zkrand_r(&_state));
        const int index = int(r * (1.0f / 32767.0f) * float(_matchCount));
        return index < 0 ? 0 : (index > _matchCount - 1 ? _matchCount - 1 : index);
    }

    // The next sample in drawing order; an index already drawn is drawn again in the same position.
    void draw(std::vector<int>& sample)
    {
        sample.clear();
        while (int(sample.size()) < _sampleSize) {
            const int index = drawIndex();
            bool repeated = false;
            for (int taken : sample)
                repeated = repeated || taken == index;
            if (!repeated)
                sample.push_back(index);
        }
    }

    void skip(int samples)
    {
        std::vector<int> sample;
        for (int i = 0; i < samples; ++i)
            draw(sample);
    }

private:
    unsigned _state = 0;
    int _matchCount;
    int _sampleSize;
};

// The best candidate of one thread. A thread with no samples leaves `found` false and the merge skips it.
template <class Model> struct Candidate {
    bool found = false;
    Model model{};
    int golden = 0;
    double error = kLargeError;
};

// Runs one thread's share of the search. solve(sample, candidates) writes the candidates of one sample;
// golden(model) counts the golden matches a candidate satisfies; error(model, bound) is its truncated
// error sum, kLargeError once the sum passes the bound; interrupted() is polled before and after each
// draw.
template <class Model, class Solve, class Golden, class Error, class Interrupted>
Candidate<Model> searchShare(int thread, int threads, int sampleCount, int matchCount, int sampleSize, Solve solve,
                             Golden golden, Error error, Interrupted interrupted)
{
    Candidate<Model> best;
    best.golden = 0;
    const int share = threads > 0 ? sampleCount / threads : 0;
    if (share <= 0 || matchCount < sampleSize)
        return best;
    SampleSequence sequence(matchCount, sampleSize);
    sequence.skip(thread * share);
    std::vector<int> sample;
    std::vector<Model> candidates;
    for (int s = 0; s < share; ++s) {
        if (interrupted())
            break;
        sequence.draw(sample);
        if (interrupted())
            break;
        candidates.clear();
        solve(sample, candidates);
        for (const Model& candidate : candidates) {
            const int count = golden(candidate);
            if (!best.found || count > best.golden) {
                best = {true, candidate, count, error(candidate, kLargeError)};
            } else if (count == best.golden) {
                const double e = error(candidate, best.error);
                if (e < best.error) {
                    best.model = candidate;
                    best.error = e;
                }
            }
        }
    }
    return best;
}

} // namespace Zelkor::Geomkit::Mapsac
