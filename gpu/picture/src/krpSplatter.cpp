// The splatter: accumulators from the render's manager, the two passes of each splat, and hole repair.

#include "picture/krpSplatter.h"

#include "krpScratchImage.h"
#include "krpSplatKernels.h"

#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpSetAndMask.h"

#include "matching/krpPullPush.h"

#include "krpLaunch.h"

namespace KRP::PictureBuilder {

namespace {

using KRP::Common::Detail::KernelLaunch;
using KRP::Common::Detail::Require;
using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManager;

// A cleared scratch image with the bounds of `like`.
class Scratch : public Detail::ScratchImage {
public:
    // The image takes only its bounds from `like`; the caller picks channel count and type, so
    // float vectors can size 32-bit integer accumulators.
    Scratch(BufferManager& manager, Image const& like, int channels, KRP::Pixel::DataEnum type)
        : ScratchImage(manager, KRP::Image::Info{like.bounds(), channels, type})
    {
        // Pass 1 only ever adds to its accumulators, so leftovers in the scratch memory would be
        // summed into the result as if samples had landed there.
        KRP::Common::Zero(get());
    }
};

bool Covers(Image const& image, Image const& other)
{
    // The intersection equals `other` only when `other` lies wholly inside `image`; equal bounds
    // pass, and a single column or row sticking out fails.
    return image.bounds().intersect(other.bounds()) == other.bounds();
}

void RequireFloat(Image const& image, int minChannels, int maxChannels, char const* expectation)
{
    // Both channel limits are inclusive, so passing the same number twice demands exactly that
    // count.
    Require(!image.isEmpty() && image.type() == KRP::Pixel::kDataFloat && image.channels() >= minChannels &&
                image.channels() <= maxChannels,
            expectation);
}

void RequireSplat(Image const& vectors, Image const& values, Image const& mask, Image const& valueOutput)
{
    RequireFloat(vectors, 2, 2, "the splat's vectors are a two-channel float image");
    RequireFloat(values, 1, 4, "the splatted values are a float image of 1 to 4 channels");
    RequireFloat(mask, 1, 1, "the splat's mask is a one-channel float image");
    // The values' channel count has already been held to 1 to 4 here, so it can serve as both
    // limits for the output.
    RequireFloat(valueOutput, values.channels(), values.channels(),
                 "the splat's value output has the values' channel count");
    // Pass 1 walks the vectors and reads value and mask at the same pixel, so both must reach at
    // least as far as the vectors; they may be larger.
    Require(Covers(values, vectors) && Covers(mask, vectors),
            "the splatted values and the mask cover the vectors");
}

// Sets the three parameters that each pass of the point splats takes. The names come from the
// caller because pass 1 reads its flag and last number under other names than pass 2.
void SetPass(KernelLaunch& launch, float t, bool flag, char const* flagName, char const* lastName, float last)
{
    launch.set("t", t);
    launch.set(flagName, flag);
    launch.set(lastName, last);
}

} // namespace

// Registration happens here so that the kernels are known before any member launches one. Sigma
// reaches only the point splats; the slit splats never receive it.
Splatter::Splatter(BufferManager& manager, KRP::CodeGen::Flags flags, float sigma)
    : _manager(manager), _sigma(sigma), _flags(flags)
{
    Detail::RegisterSplatKernels();
}

void Splatter::process(Image const& vectors, Image const& values, Image const& mask, Image const& weightOutput,
                       Image const& valueOutput, float t, bool firstPassFlag, bool secondPassFlag,
                       float secondPassValue) const
{
    RequireSplat(vectors, values, mask, valueOutput);
    RequireFloat(weightOutput, 1, 1, "the splat's weight output is a one-channel float image");
    // Pass 2 walks the value output and writes the weight at the same pixel, so the weight output
    // must hold each of those pixels.
    Require(Covers(weightOutput, valueOutput), "the splat's weight output covers its value output");
    // The accumulators span the vectors' bounds, not the output's, so deposits are gathered only
    // inside the vectors' area.
    Scratch const valueSum(_manager, vectors, values.channels(), KRP::Pixel::kDataUInt32);
    Scratch const weightSum(_manager, vectors, 1, KRP::Pixel::kDataUInt32);
    Image const* const device = &valueSum.get();

    KernelLaunch pass1(KRP::Kernels::krpSimpleSplatPass1_rpp, Detail::kSimpleSplatPass1,
                       {&vectors, &values, &mask, &valueSum.get(), &weightSum.get()}, _flags, device);
    SetPass(pass1, t, firstPassFlag, "firstPassFlag", "sigma", _sigma);
    // Pass 1 has to run before pass 2, which divides the finished sums. For example, one sample of
    // value 2 landing with weight 0.5 leaves 32768 in the weight sum and 65536 in the value sum,
    // whose ratio gives back 2.
    pass1.run();

    KernelLaunch pass2(KRP::Kernels::krpSimpleSplatPass2_rpp, Detail::kSimpleSplatPass2,
                       {&valueSum.get(), &weightSum.get(), &weightOutput, &valueOutput}, _flags, device);
    // With a mean of 2 and t = 0.25, a false flag writes 2 x 0.75 = 1.5 and a true flag writes
    // -0.5. The second-pass value matters only at pixels with zero weight.
    SetPass(pass2, t, secondPassFlag, "secondPassFlag", "secondPassValue", secondPassValue);
    pass2.run();
}

// Works like process, but keeps two sets of sums and returns no weights, so a caller can recognise
// unreached pixels only by secondPassValue.
void Splatter::processPriority(Image const& vectors, Image const& values, Image const& mask, Image const& output,
                               float t, bool firstPassFlag, bool secondPassFlag, float secondPassValue) const
{
    RequireSplat(vectors, values, mask, output);
    // The classes need separate sums because whether class A reached a pixel is known only after
    // all samples have landed; one shared sum could not be split again.
    Scratch const valueSumA(_manager, vectors, values.channels(), KRP::Pixel::kDataUInt32);
    Scratch const valueSumB(_manager, vectors, values.channels(), KRP::Pixel::kDataUInt32);
    Scratch const weightSumA(_manager, vectors, 1, KRP::Pixel::kDataUInt32);
    Scratch const weightSumB(_manager, vectors, 1, KRP::Pixel::kDataUInt32);
    Image const* const device = &valueSumA.get();

    KernelLaunch pass1(KRP::Kernels::krpPrioritySplatPass1_rpp, Detail::kPrioritySplatPass1,
                       {&vectors, &values, &mask, &valueSumA.get(), &valueSumB.get(), &weightSumA.get(),
                        &weightSumB.get()},
                       _flags, device);
    SetPass(pass1, t, firstPassFlag, "firstPassFlag", "sigma", _sigma);
    pass1.run();

    KernelLaunch pass2(KRP::Kernels::krpPrioritySplatPass2_rpp, Detail::kPrioritySplatPass2,
                       {&valueSumA.get(), &valueSumB.get(), &weightSumA.get(), &weightSumB.get(), &output}, _flags,
                       device);
    // A false flag leaves the mean unscaled here, unlike in process: a mean of 8 at t = 0.25 stays
    // 8 instead of becoming 6. A true flag gives -2 in both.
    SetPass(pass2, t, secondPassFlag, "secondPassFlag", "secondPassValue", secondPassValue);
    pass2.run();
}

// Here a and b are the slit's ends as multiples of the vector. With v = (8, 0), a = 0 and b = 0.5,
// the slit runs from p to p + (4, 0) and crosses five pixels; with flagB set and full mask weight,
// each gets a fifth, about 13107 in fixed point.
void Splatter::processSlit(Image const& vectors, Image const& values, Image const& mask, Image const& weightOutput,
                           Image const& valueOutput, bool flagA, bool flagB, float a, float b, float c) const
{
    RequireSplat(vectors, values, mask, valueOutput);
    RequireFloat(weightOutput, 1, 1, "the splat's weight output is a one-channel float image");
    Scratch const valueSum(_manager, vectors, values.channels(), KRP::Pixel::kDataUInt32);
    Scratch const weightSum(_manager, vectors, 1, KRP::Pixel::kDataUInt32);
    KernelLaunch pass1(KRP::Kernels::krpSlitSplatPass1_rpp, Detail::kSlitSplatPass1,
                       {&vectors, &values, &mask, &valueSum.get(), &weightSum.get()}, _flags, &valueSum.get());
    pass1.set("flagB", flagB);
    pass1.set("flagA", flagA);
    pass1.set("a", a);
    pass1.set("b", b);
    pass1.run();
    gatherSlits(valueSum.get(), weightSum.get(), weightOutput, valueOutput, c);
}

// Differs from processSlit only in pass 1, where the ends vary per pixel. With v = (8, 0), a = -1,
// b = 1, extraA 0.5 and extraB 0.25, the slit runs from p - (4, 0) to p + (2, 0).
void Splatter::processSlitGeneric(Image const& vectors, Image const& values, Image const& mask, Image const& extraA,
                                  Image const& extraB, Image const& weightOutput, Image const& valueOutput,
                                  bool flagA, bool flagB, float a, float b, float c) const
{
    RequireSplat(vectors, values, mask, valueOutput);
    RequireFloat(weightOutput, 1, 1, "the splat's weight output is a one-channel float image");
    RequireFloat(extraA, 1, 1, "the slit's extra images are one-channel float images");
    RequireFloat(extraB, 1, 1, "the slit's extra images are one-channel float images");
    // The extra images are read at the sample's own pixel p, not where the slit lands, so covering
    // the vectors is enough.
    Require(Covers(extraA, vectors) && Covers(extraB, vectors), "the slit's extra images cover the vectors");
    Scratch const valueSum(_manager, vectors, values.channels(), KRP::Pixel::kDataUInt32);
    Scratch const weightSum(_manager, vectors, 1, KRP::Pixel::kDataUInt32);
    KernelLaunch pass1(KRP::Kernels::krpSlitSplatGenericPass1_rpp, Detail::kSlitSplatGenericPass1,
                       {&vectors, &values, &mask, &extraA, &extraB, &valueSum.get(), &weightSum.get()}, _flags,
                       &valueSum.get());
    pass1.set("flagA", flagA);
    pass1.set("flagB", flagB);
    pass1.set("a", a);
    pass1.set("b", b);
    pass1.run();
    gatherSlits(valueSum.get(), weightSum.get(), weightOutput, valueOutput, c);
}

// Second half of both slit splats, to be called once pass 1 has filled the sums. The sums stay
// owned by the caller's scratch images, which live until this returns.
void Splatter::gatherSlits(Image const& valueSum, Image const& weightSum, Image const& weightOutput,
                           Image const& valueOutput, float c) const
{
    // Pass 2 reaches only the value output's pixels; clearing first leaves weight 0, not old
    // contents, in any part of the weight output beyond them.
    KRP::Common::Zero(weightOutput);
    KernelLaunch pass2(KRP::Kernels::krpSlitSplatPass2_rpp, Detail::kSlitSplatPass2,
                       {&valueSum, &weightSum, &weightOutput, &valueOutput}, _flags, &valueSum);
    pass2.set("c", c);
    pass2.run();
}

// Repairs the field in place: the const reference protects the image object, not its pixels. Holes
// are recognised by value, so a field splatted with a secondPassValue of 0 would show its holes as
// valid zero vectors.
void Splatter::fixHoles(Image const& vectors) const
{
    RequireFloat(vectors, 2, 2, "the vectors to repair are a two-channel float image");
    // This scratch image needs no clearing because detection walks all of it and writes 0 or 1 to
    // each pixel.
    Detail::ScratchImage const weights(_manager, KRP::Image::Info{vectors.bounds(), 1, KRP::Pixel::kDataFloat});
    Detail::ScratchImage const repaired(_manager, vectors);
    KernelLaunch detect(KRP::Kernels::krpDetectValidVectors_rpp, Detail::kDetectValidVectors,
                        {&vectors, &weights.get()}, _flags, &weights.get());
    detect.run();
    // The result goes to a separate image, so the field being read stays intact until the repair
    // is complete and is then copied back.
    PullPush(_manager, _flags).process(vectors, weights.get(), repaired.get());
    KRP::Common::Copy(repaired.get(), vectors);
}

} // namespace KRP::PictureBuilder
