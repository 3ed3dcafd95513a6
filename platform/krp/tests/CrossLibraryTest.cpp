/*
 * Loads a separately built module and calls its two exported functions, to show that the module
 * and this executable share one CPU context, one image type and one set of exception types. The
 * module negates an image made here, so the result can be checked directly against the source
 * pattern.
 */
#include "TestImages.h"

#include "KRP/Exceptions.h"
#include "KRP/Library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

using namespace KRP;
using namespace KRP::TestImages;

void* LoadModule()
{
    // As the host loads plug-ins: never unmapped, so the kernel it registers stays valid.
    static void* module = dlopen(KRP_TEST_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return module;
}

TEST(CrossLibrary, AHiddenVisibilityModuleSharesContextsImagesKernelsAndExceptions)
{
    ASSERT_NE(LoadModule(), nullptr) << dlerror();
    auto* negate = reinterpret_cast<void (*)(Image::Image const&, Image::Image const&, bool)>(
        dlsym(LoadModule(), "krpTestModuleNegate"));
    auto* cpuContext = reinterpret_cast<Compute::Context* (*)()>(dlsym(LoadModule(), "krpTestModuleCPUContext"));
    ASSERT_TRUE(negate && cpuContext);
    EXPECT_EQ(cpuContext(), KRPLibrary::GetCurrentCPUContext().get());

    Image::Image const source = MakeFloat({0, 0, 9, 9}, 1);
    Image::Image const destination = MakeFloat({0, 0, 9, 9}, 1);
    Fill(source, Pattern);
    negate(source, destination, false);
    EXPECT_EQ(At(destination, 4, 5, 0), -Pattern(4, 5, 0));

    // Catching by type works only if both sides agree on the exception's type information.
    EXPECT_THROW(negate(source, destination, true), JIT::ParamNotFoundException);
}

} // namespace
