#pragma once

#include "base/zkRandom.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

// The random search that the robust estimators share. One seeded sequence of samples (each a set of
// distinct match indices) is drawn in batches on the calling thread, and each batch is split over the
// worker threads in contiguous shares. Candidates are ranked first by the number of golden matches they
// satisfy, then by a truncated error sum; of equal candidates the earliest in the sequence wins. Every
// worker starts a batch from the best candidate of the batches before it and the shares are merged in
// sequence order, so the result is that of evaluating the sequence on one thread: it does not depend on
// the worker count.
//
// The search stops once the samples drawn reach the count that finds an all-inlier sample with the
// confidence kConfidence, given the inlier share of the best candidate so far (or at the sample count
// given as the maximum). The stop is checked between batches; the batch sizes follow from the samples
// drawn and the count required, never from the workers.
namespace Zelkor::Geomkit::Mapsac {

// The value FLT_MAX as a double: the error of a candidate whose truncated sum passed its bound.
inline constexpr double kLargeError = double(FLT_MAX);
// The probability that at least one sample drawn is free of outliers when the search stops.
inline constexpr double kConfidence = 0.999;
// The first batch; each further one is at most as large as all batches before it together.
inline constexpr int kFirstBatch = 8;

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

    // The next sample, appended in drawing order; an index already drawn is drawn again in the same
    // position.
    void drawInto(std::vector<int>& samples)
    {
        const std::size_t start = samples.size();
        while (samples.size() - start < std::size_t(_sampleSize)) {
            const int index = drawIndex();
            if (std::find(samples.begin() + std::ptrdiff_t(start), samples.end(), index) == samples.end())
                samples.push_back(index);
        }
    }

private:
    unsigned _state = 0;
    int _matchCount;
    int _sampleSize;
};

// The samples needed to draw one of sampleSize inliers with probability kConfidence when inliers of
// matchCount matches are inliers, at most maximum (also when no match is an inlier); 0 when every match
// is an inlier.
inline int requiredSamples(int inliers, int matchCount, int sampleSize, int maximum)
{
    if (matchCount <= 0 || inliers <= 0)
        return maximum;
    const double allInliers = std::pow(double(inliers) / double(matchCount), sampleSize);
    if (allInliers >= 1.0)
        return 0;
    const double needed = std::ceil(std::log(1.0 - kConfidence) / std::log1p(-allInliers));
    return needed < double(maximum) ? int(needed) : maximum;
}

// The best candidate so far. `found` is false until a candidate was evaluated.
template <class Model> struct Candidate {
    bool found = false;
    Model model = Model::Zero();
    int golden = 0;
    double error = kLargeError;
};

// One batch of samples, sampleSize indices each, and a result slot per worker.
template <class Model> struct Batch {
    std::vector<int> samples;
    int sampleSize = 0;
    Candidate<Model> start;
    std::vector<Candidate<Model>> results;

    int count() const { return sampleSize > 0 ? int(samples.size()) / sampleSize : 0; }
};

// Runs a batch's search: shared over the workers (fork() runs searchShare on each) when the batch holds
// at least two samples a worker, else on the calling thread (searchHere()). The result is the same either way.
template <class Model, class Fork, class SearchHere>
void runBatch(Batch<Model>& batch, int workers, Fork fork, SearchHere searchHere)
{
    const bool shared = workers > 1 && batch.count() >= 2 * workers;
    batch.results.assign(std::size_t(shared ? workers : 1), batch.start);
    if (shared)
        fork();
    else
        searchHere();
}

// Runs one worker's share of a batch (samples thread x n / threads to (thread + 1) x n / threads - 1)
// from the batch's start candidate into the worker's result slot. solve(sample, candidates) writes the
// candidates of one sample (a pointer to its indices); golden(model) counts the golden matches a candidate
// satisfies; error(model, bound) is its truncated error sum, kLargeError once the sum passes the bound;
// interrupted() is polled before each sample.
template <class Model, class Solve, class Golden, class Error, class Interrupted>
void searchShare(int thread, int threads, Batch<Model>& batch, Solve solve, Golden golden, Error error,
                 Interrupted interrupted)
{
    Candidate<Model>& best = batch.results[std::size_t(thread)];
    best = batch.start;
    const int n = batch.count();
    const int begin = int(std::int64_t(thread) * n / threads), end = int(std::int64_t(thread + 1) * n / threads);
    std::vector<Model> candidates;
    for (int s = begin; s < end; ++s) {
        if (interrupted())
            break;
        candidates.clear();
        solve(batch.samples.data() + std::ptrdiff_t(s) * batch.sampleSize, candidates);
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
}

// The whole search: at most maximumSamples samples of sampleSize of matchCount matches. run(batch) sizes
// batch.results and evaluates the batch (searchShare on each worker, or on the calling thread);
// inliers(model) counts the matches a candidate holds as inliers; interrupted() is polled between
// batches. The best candidate, not found when no sample was evaluated or no sample gave a candidate;
// drawn receives the number of samples drawn.
template <class Model, class Run, class Inliers, class Interrupted>
Candidate<Model> search(int matchCount, int sampleSize, int maximumSamples, Run run, Inliers inliers,
                        Interrupted interrupted, int& drawn)
{
    Batch<Model> batch;
    batch.sampleSize = sampleSize;
    drawn = 0;
    if (matchCount < sampleSize || maximumSamples <= 0)
        return batch.start;
    SampleSequence sequence(matchCount, sampleSize);
    int required = maximumSamples;
    while (drawn < required && !interrupted()) {
        const int size = std::min(required - drawn, std::max(kFirstBatch, drawn));
        batch.samples.clear();
        for (int s = 0; s < size; ++s)
            sequence.drawInto(batch.samples);
        drawn += size;
        run(batch);
        bool improved = false;
        for (const Candidate<Model>& slot : batch.results) {
            const Candidate<Model>& best = batch.start;
            if (slot.found && (!best.found || slot.golden > best.golden ||
                               (slot.golden == best.golden && slot.error < best.error))) {
                batch.start = slot;
                improved = true;
            }
        }
        if (improved)
            required = std::min(required, requiredSamples(inliers(batch.start.model), matchCount, sampleSize,
                                                          maximumSamples));
    }
    return batch.start;
}

} // namespace Zelkor::Geomkit::Mapsac
