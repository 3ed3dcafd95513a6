#pragma once

// The named scratch images and image tuples of one render of a GPU node, on a target device with the CPU as
// fall-back.
//
// A node makes one manager on the stack of its render, after it has chosen its compute context: the target is
// that context's device, the fall-back the CPU context's device. Algorithms allocate their working images
// through it by name (or through the scoped handles BufferManagedImage and BufferManagedImageTuple).
//
// Fall-back: when a guarded step (an allocation or a move onto the current device) fails with any exception,
// the manager writes a warning line to standard output ("Warning: not enough memory on GPU, switching to CPU."
// when the device ran out of memory, "Warning: GPU failed, switching to CPU: " and the error's text for any
// other failure), moves every image and tuple it holds to the CPU, makes the CPU the current device for the rest of
// its life and repeats the step there (a second failure reaches the caller). Intermediate results survive the
// fall-back. resetToCPU is the harsher road a node takes after a failed GPU pass: everything is dropped
// ("Warning: switching to CPU.") and the pass runs again on the CPU.
//
// What a caller's handles see after a fall-back (the contract every algorithm on the manager relies on):
// - References returned by the manager and the scoped handles (BufferManagedImage, BufferManagedImageTuple)
//   see the CPU images: the fall-back replaces the image inside the same entry, and handles look their entry
//   up by name.
// - Storage shared on the device stays shared on the CPU: the fall-back moves each block of device memory
//   once, and every stored image, tuple element and view over that block becomes the same view over the one
//   CPU copy.
// - A plain KRP::Image::Image kept from before the fall-back (a copy of an entry, a view from getImage(name,
//   rect), an element copied out of a tuple) still addresses the old device block, which the manager keeps
//   alive but no longer writes or reads. resolve(image) gives its CPU counterpart; the manager's own steps
//   that take images (setImage, setImageTuple, setImageInImageTuple) resolve them first, so such an image
//   handed back to the manager is the CPU one.
// - After resetToCPU nothing survives: a scoped handle whose entry the reset dropped throws from get(), and
//   resolve (so also setImage and the other steps) throws for an image over a block the reset dropped.
//
// Names: images and tuples are two separate name spaces; storing under a used name replaces the content.
// References returned by the manager stay valid while the entry exists, also across moves and the fall-back.
// Unknown names are not errors: lookups give the empty image or tuple, loads and unloads move nothing,
// removals do nothing.
//
// One manager belongs to one render thread; it has no locks.

#include "bridge/krpImageTuple.h"

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"
#include "KRP/Image/Info.h"
#include "KRP/Image/Layout.h"
#include "KRP/Math/Rect.h"
#include "KRP/Pixel/Pixel.h"

#include "core/zkDeviceMemory.h"
#include "core/zkMemoryHandle.h"

#include <map>
#include <string>
#include <vector>

namespace KRP::Utils::BufferManagement {

using KRP::Common::ImageTuple::ImageTuple;
using Rect = Zelkor::Math::Rect<int>;

class BufferManager {
public:
    // Empty; the current device is the target device.
    BufferManager(KRP::Compute::Device& target, KRP::Compute::Device& cpu);
    virtual ~BufferManager();
    BufferManager(BufferManager const&) = delete;
    BufferManager& operator=(BufferManager const&) = delete;

    KRP::Compute::Device* getTargetDevice() const { return _targetDevice; }
    KRP::Compute::Device* getCPUDevice() const { return _cpuDevice; }
    KRP::Compute::Device* getCurrentDevice() const { return _currentDevice; }
    bool isOnTargetDevice() const { return _currentDevice == _targetDevice; }
    // The manager was made for a CPU render (target = CPU); a fall-back does not make it true.
    bool isInCPUMode() const { return _targetDevice == _cpuDevice; }

    bool hasImageNamed(std::string const& name) const;
    bool hasImageTupleNamed(std::string const& name) const;
    // The stored entry, or the empty image or tuple.
    KRP::Image::Image const& getImage(std::string const& name) const;
    ImageTuple const& getImageTuple(std::string const& name) const;
    // Views of a stored entry through rect (getSubImage), or the empty image or tuple.
    KRP::Image::Image getImage(std::string const& name, Rect const& rect) const;
    ImageTuple getImageTuple(std::string const& name, Rect const& rect) const;
    // Element i viewed through rects[i]; rects needs one rectangle per element (else Zelkor::Base::Assert).
    ImageTuple getImageTuple(std::string const& name, std::vector<Rect> const& rects) const;

    // A view of image's buffer with bounds rect, the image's component count, sample type and strides: the
    // view addresses the buffer from its start (rect's origin only labels the view's coordinates), so that
    // a buffer allocated once serves smaller frames without allocating. The empty image when rect is wider
    // or higher than the image, when rect covers no pixel, or when the image has no pixels.
    static KRP::Image::Image getSubImage(KRP::Image::Image const& image, Rect const& rect);
    static ImageTuple getSubImageTuple(ImageTuple const& tuple, Rect const& rect);
    // Needs one rectangle per element (else Zelkor::Base::Assert).
    static ImageTuple getSubImageTuple(ImageTuple const& tuple, std::vector<Rect> const& rects);

    // The image as it stands now: when its pixels lie in a device block that the fall-back moved to the CPU,
    // the same view (bounds, channels, strides) over the CPU copy of that block; otherwise the image itself.
    // Throws Zelkor::Base::Exception when its pixels lie in a block that resetToCPU dropped, or in a part of a
    // moved block that no stored entry held (the fall-back carried only what the manager held).
    KRP::Image::Image resolve(KRP::Image::Image const& image) const;
    // Every element resolved.
    ImageTuple resolve(ImageTuple const& tuple) const;

    // Stored images on device plus tuple elements on device.
    int numberOfImagesOnDevice(KRP::Compute::Device* device) const;
    // Megabytes on device: width x height x components x 4 bytes summed in single precision over the stored
    // images and tuple elements on device, times 2^-20, truncated.
    int memoryUsageInMB(KRP::Compute::Device* device) const;
    // One line of memory use on standard output: "[BufferManager] -> GPU [t MB] , CPU [c MB]" while the
    // current device is not the CPU, else "[BufferManager] -> CPU [c]".
    void info() const;
    // The per-device listing of every image and tuple element on standard output.
    void detailedInfo() const;

    // Adding and setting; each returns the stored entry. All but addImage(name) and addImageTuple(name, n)
    // are guarded steps.
    KRP::Image::Image& addImage(std::string const& name);
    KRP::Image::Image& addImage(std::string const& name, Rect const& bounds, int components,
                                KRP::Pixel::DataEnum type);
    KRP::Image::Image& addImage(std::string const& name, KRP::Image::Info const& info,
                                KRP::Image::LayoutSpec const& spec, unsigned flags,
                                Zelkor::Device::MemoryDomain domain);
    // image's copy on the current device (shared when it is already there).
    KRP::Image::Image& setImage(std::string const& name, KRP::Image::Image const& image);
    ImageTuple& addImageTuple(std::string const& name, int n);
    ImageTuple& addImageTuple(std::string const& name, Rect const& bounds, int components, int n,
                              KRP::Pixel::DataEnum type);
    ImageTuple& addImageTuple(std::string const& name, int n, KRP::Image::Info const& info,
                              KRP::Image::LayoutSpec const& spec, unsigned flags,
                              Zelkor::Device::MemoryDomain domain);
    ImageTuple& addImageTuple(std::string const& name, std::vector<Rect> const& bounds, int components,
                              KRP::Pixel::DataEnum type, KRP::Image::LayoutSpec const& spec, unsigned flags,
                              Zelkor::Device::MemoryDomain domain);
    // tuple with every element moved to the current device.
    ImageTuple& setImageTuple(std::string const& name, ImageTuple const& tuple);
    // Element index of the stored tuple becomes image's copy on the current device; 0 <= index < size is
    // required. For an unknown name a tuple of index + 1 empty images is stored with image placed at index.
    // An index outside the tuple (or negative) raises Zelkor::Base::Assert.
    ImageTuple& setImageInImageTuple(std::string const& name, KRP::Image::Image const& image, int index);

    // Moves the entry to the current device (guarded, without a repeat); the entry, or the empty value.
    KRP::Image::Image& loadImageToTargetDevice(std::string const& name);
    ImageTuple& loadImageTupleToTargetDevice(std::string const& name);
    // Moves the entry to the CPU device without changing the current device (not guarded).
    KRP::Image::Image& unloadImageFromTargetDevice(std::string const& name);
    ImageTuple& unloadImageTupleFromTargetDevice(std::string const& name);

    // The fall-back: with warn, the out-of-memory warning line; then the CPU becomes current and every image
    // and tuple element is moved there, one copy per block of device memory (see the contract above).
    void distributeToCPU(bool warn);
    // With warn, "Warning: switching to CPU."; then every entry is dropped and the CPU becomes current.
    void resetToCPU(bool warn);

    void removeImage(std::string const& name);
    void removeImageTuple(std::string const& name);
    // Drops every entry; the current device stays.
    void clear();

    // The decimal text of one value of the C library's rand.
    std::string getRandomName() const;
    // Random names until one is not an image (tuple) name of this manager.
    std::string getNewImageName() const;
    std::string getNewImageTupleName() const;

private:
    friend class BufferManagedImage;
    friend class BufferManagedImageTuple;

    // The stored entry, or null for an unknown name.
    KRP::Image::Image* findImage(std::string const& name);
    ImageTuple* findImageTuple(std::string const& name);

    // A device block the fall-back copied to the CPU: the old block is kept, so that no later allocation can
    // reuse its address while images kept from before the fall-back still point there.
    struct MovedBlock {
        Zelkor::Device::MemoryHandlePtr from;
        Zelkor::Device::MemoryHandlePtr to;
        std::vector<KRP::Image::Layout> carried; // the layouts whose samples were copied
    };

    // Throws for a scoped handle whose entry (an "image" or "tuple" named name) a reset dropped.
    [[noreturn]] static void refuseDropped(char const* kind, std::string const& name);

    template <class Step>
    decltype(auto) guarded(Step&& step);
    void fallBack(std::string const& warning);
    void moveEverythingToCPU();
    void moveBlockToCPU(std::vector<KRP::Image::Image*> const& views);
    std::vector<KRP::Image::Image*> storedImages();
    ImageTuple& storeTuple(std::string const& name, ImageTuple&& tuple);
    void printDeviceSection(char const* title, KRP::Compute::Device* device) const;

    KRP::Image::Image _emptyImage;
    ImageTuple _emptyTuple;
    std::map<std::string, KRP::Image::Image> _images;
    std::map<std::string, ImageTuple> _tuples;
    KRP::Compute::Device* _targetDevice;
    KRP::Compute::Device* _cpuDevice;
    KRP::Compute::Device* _currentDevice;
    std::map<Zelkor::Device::MemoryHandle const*, MovedBlock> _movedBlocks;
    std::map<Zelkor::Device::MemoryHandle const*, Zelkor::Device::MemoryHandlePtr> _droppedBlocks;
    unsigned _resets = 0; // resetToCPU calls so far: the scoped handles tell a dropped entry from a removed one
};

} // namespace KRP::Utils::BufferManagement
