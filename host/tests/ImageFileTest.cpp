/*
 * Checks reading, writing and option checking of image files, largely by round trips through a
 * temporary folder. Many tests build an image whose samples encode their position, write it, read
 * it back and compare exactly, so a shifted or flipped sample shows up. Where the reader could
 * hide a mistake of the writer, the file is opened or made with OpenImageIO instead. Images have y
 * up with row 0 at the bottom of the format, while files run top down. Failures must arrive as
 * HostError, and a failed write must leave earlier files as they were.
 */
#include "Tembra/HostError.h"
#include "Tembra/ImageFile.h"

#include "TempFolder.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>
#include <limits>

namespace Tembra {
namespace {

using Testing::TempFolder;

// An image whose every sample encodes its own position: channel c at (x, y) is x + 1000 y + 0.25 c.
ImageBuffer PositionImage(int width, int height, std::vector<std::string> channels) {
  ImageBuffer image = ImageBuffer::Make(width, height, std::move(channels));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (size_t c = 0; c < image.channels.size(); ++c) {
        // These values stay exact in a float: even 599002.25 in the 600-row test needs only 22 of
        // the 24 significant bits, so comparisons can use equality.
        image.pixel(x, y)[c] = static_cast<float>(x + 1000 * y) + 0.25f * static_cast<float>(c);
      }
    }
  }
  return image;
}

// Looks the channel up by name, since the reader may return another order. EXPECT_GE does not stop
// the function, so a missing channel returns NaN instead of indexing with -1; NaN equals nothing,
// so an equality check by the caller fails as well.
float Sample(const ImageBuffer& image, int x, int y, const std::string& channel) {
  int c = image.channelIndex(channel);
  EXPECT_GE(c, 0) << channel;
  return c < 0 ? std::numeric_limits<float>::quiet_NaN() : image.pixel(x, y)[c];
}

// Returns the HostError text, or an empty string if the action succeeds, so a search for expected
// text also fails when nothing was thrown. Other exception types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const HostError& error) {
    return error.what();
  }
  return "";
}

TEST(ImageFile, ExrKeepsEveryChannelExactlyWithHostNames) {
  TempFolder folder;
  const std::vector<std::string> channels = {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha",
                                             "depth.Z", "forward.u", "disparityL.x", "disparityR.y",
                                             "mask_occlusion.alpha"};
  ImageBuffer image = PositionImage(13, 7, channels);
  // Index 6 is disparityL.x. A NaN never compares equal to itself, which is why this sample is
  // tested with isnan below.
  image.pixel(2, 3)[6] = std::numeric_limits<float>::quiet_NaN();
  image.pixelAspect = 2.0;
  WriteImageFile(folder.file("all.exr"), image);

  ImageBuffer back = ReadImageFile(folder.file("all.exr"));
  EXPECT_EQ(back.formatWidth, 13);
  EXPECT_EQ(back.formatHeight, 7);
  EXPECT_EQ(back.pixelAspect, 2.0);
  EXPECT_EQ(back.box, (PixelBox{0, 0, 13, 7}));
  ASSERT_EQ(back.channels.size(), channels.size());
  for (const std::string& channel : channels) {
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 13; ++x) {
        if (channel == "disparityL.x" && x == 2 && y == 3) {
          EXPECT_TRUE(std::isnan(Sample(back, x, y, channel)));
        } else {
          EXPECT_EQ(Sample(back, x, y, channel), Sample(image, x, y, channel)) << channel << " " << x << "," << y;
        }
      }
    }
  }
}

TEST(ImageFile, FilesAreTopDownAndTheHostIsYUp) {
  TempFolder folder;
  ImageBuffer image = PositionImage(4, 3, {"rgba.red", "disparityL.x"});
  WriteImageFile(folder.file("flip.exr"), image);

  // Read with OpenImageIO, because a flip missing from both the writer and ReadImageFile would
  // cancel out in a round trip.
  auto input = OIIO::ImageInput::open(folder.file("flip.exr"));
  ASSERT_TRUE(input);
  std::vector<float> file(4 * 3 * 2);
  ASSERT_TRUE(input->read_image(0, 0, 0, 2, OIIO::TypeFloat, file.data()));
  // rgba.red is stored under the short name R, while a disparity channel keeps its full name.
  EXPECT_EQ(input->spec().channel_name(0), "R");
  EXPECT_EQ(input->spec().channel_name(1), "disparityL.x");
  // The first row of the file is the top row of the image, y = 2.
  EXPECT_EQ(file[0], 2000.0f);
  EXPECT_EQ(file[(2 * 4 + 3) * 2], 3.0f);  // the last file row is y = 0
}

TEST(ImageFile, ExrDataWindowBecomesTheBoxInYUpCoordinates) {
  TempFolder folder;
  ImageBuffer image = PositionImage(5, 4, {"depth.Z"});
  image.formatWidth = 20;
  image.formatHeight = 10;
  // Columns 3 to 7 and rows 2 to 5, so the size is still 5x4. From here on pixel() takes
  // coordinates inside this box, so the samples are set again. Counted from the top of the 10
  // format rows, the window starts at file row 10 - 6 = 4.
  image.box = {3, 2, 8, 6};
  for (int y = image.box.y; y < image.box.t; ++y) {
    for (int x = image.box.x; x < image.box.r; ++x) image.pixel(x, y)[0] = static_cast<float>(x + 100 * y);
  }
  WriteImageFile(folder.file("window.exr"), image);

  auto input = OIIO::ImageInput::open(folder.file("window.exr"));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->spec().y, 10 - 6);  // the file's data window starts at the box's top row
  input.reset();
  ImageBuffer back = ReadImageFile(folder.file("window.exr"));
  // The cast picks out the ImageLayout part of the buffer, which leaves the pixels out of the
  // comparison.
  EXPECT_EQ(ReadImageLayout(folder.file("window.exr")), static_cast<const ImageLayout&>(back));
  EXPECT_EQ(back.box, image.box);
  EXPECT_EQ(back.formatWidth, 20);
  EXPECT_EQ(back.formatHeight, 10);
  EXPECT_EQ(back.pixel(3, 2)[0], 203.0f);
  EXPECT_EQ(back.pixel(7, 5)[0], 507.0f);
}

struct ColourFormatCase {
  const char* name;
  const char* file;
  const char* dataType;
  // Largest allowed error per sample: just over half a quantisation step, such as 0.501 / 255 for
  // 8 bits, and 0 for float, which must be exact.
  float tolerance;
};

class ColourFileRoundTrip : public testing::TestWithParam<ColourFormatCase> {};

TEST_P(ColourFileRoundTrip, KeepsRgbaWithinTheQuantisationAndClampsIntegers) {
  const ColourFormatCase& c = GetParam();
  TempFolder folder;
  ImageBuffer image = ImageBuffer::Make(6, 5, {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"});
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      float* p = image.pixel(x, y);
      p[0] = x / 5.0f;
      p[1] = y / 4.0f;
      p[2] = 0.5f;
      p[3] = 1.0f;
    }
  }
  // The NaN and the 7.0 sit in the blue of the first two pixels of row 0. The comparison loop
  // skips those two pixels, and the blue samples are checked on their own afterwards.
  image.pixel(0, 0)[2] = std::numeric_limits<float>::quiet_NaN();
  image.pixel(1, 0)[2] = 7.0f;
  WriteImageFile(folder.file(c.file), image, {c.dataType, ""});
  ImageBuffer back = ReadImageFile(folder.file(c.file));
  ASSERT_EQ(back.channels, image.channels);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      if (y == 0 && x < 2) continue;
      for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(back.pixel(x, y)[ch], image.pixel(x, y)[ch], c.tolerance);
    }
  }
  // Integer types have no NaN and end at 1.0, so NaN must become 0 and 7.0 must become 1. For
  // float these two pixels stay unchecked.
  if (std::string(c.dataType) != "float") {
    EXPECT_EQ(back.pixel(0, 0)[2], 0.0f);  // NaN
    EXPECT_EQ(back.pixel(1, 0)[2], 1.0f);  // clamped
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ColourFileRoundTrip,
                         testing::Values(ColourFormatCase{"Png8", "c.png", "uint8", 0.501f / 255},
                                         ColourFormatCase{"Png16", "c.png", "uint16", 0.501f / 65535},
                                         ColourFormatCase{"Tiff8", "c.tif", "uint8", 0.501f / 255},
                                         ColourFormatCase{"TiffFloat", "c.tiff", "float", 0.0f}),
                         [](const testing::TestParamInfo<ColourFormatCase>& info) { return info.param.name; });

TEST(ImageFile, PngWithoutAlphaGetsRgbAndMissingColourIsZero) {
  TempFolder folder;
  // Only green is given. The PNG is filled out to three colour channels with zero for red and
  // blue, but no alpha is made up.
  ImageBuffer image = ImageBuffer::Make(2, 2, {"rgba.green"});
  for (float& sample : image.pixels) sample = 1.0f;
  WriteImageFile(folder.file("g.png"), image);
  ImageBuffer back = ReadImageFile(folder.file("g.png"));
  EXPECT_EQ(back.channels, (std::vector<std::string>{"rgba.red", "rgba.green", "rgba.blue"}));
  EXPECT_EQ(back.pixel(1, 1)[0], 0.0f);
  EXPECT_EQ(back.pixel(1, 1)[1], 1.0f);
}

TEST(ImageFile, GreyFilesFillRedGreenAndBlue) {
  TempFolder folder;
  OIIO::ImageSpec spec(3, 2, 1, OIIO::TypeUInt8);
  auto output = OIIO::ImageOutput::create(folder.file("grey.png"));
  ASSERT_TRUE(output && output->open(folder.file("grey.png"), spec));
  const unsigned char rows[6] = {0, 0, 0, 255, 255, 255};  // top row black, bottom row white
  ASSERT_TRUE(output->write_image(OIIO::TypeUInt8, rows));
  output->close();
  ImageBuffer back = ReadImageFile(folder.file("grey.png"));
  EXPECT_EQ(back.channels, (std::vector<std::string>{"rgba.red", "rgba.green", "rgba.blue"}));
  EXPECT_EQ(back.pixel(2, 0)[1], 1.0f);
  EXPECT_EQ(back.pixel(2, 1)[2], 0.0f);
}

TEST(ImageFile, ChannelsWithoutALayerGoToTheOtherLayerAndBack) {
  TempFolder folder;
  // The other layer is the host's home for channels without a layer: other.mask is stored as plain
  // mask and gets its layer back when read.
  ImageBuffer image = PositionImage(2, 2, {"other.mask", "rgba.alpha"});
  WriteImageFile(folder.file("m.exr"), image);
  auto input = OIIO::ImageInput::open(folder.file("m.exr"));
  ASSERT_TRUE(input);
  std::vector<std::string> fileNames = input->spec().channelnames;
  std::sort(fileNames.begin(), fileNames.end());
  EXPECT_EQ(fileNames, (std::vector<std::string>{"A", "mask"}));
  input.reset();
  ImageBuffer back = ReadImageFile(folder.file("m.exr"));
  EXPECT_EQ(Sample(back, 1, 1, "other.mask"), 1001.0f);
  EXPECT_EQ(Sample(back, 1, 1, "rgba.alpha"), 1001.25f);
}

TEST(ImageFile, ReadFailuresNameTheFile) {
  TempFolder folder;
  const std::string missing = folder.file("missing.0001.exr");
  EXPECT_NE(ErrorOf([&] { ReadImageFile(missing); }).find("'" + missing + "' does not exist"), std::string::npos);

  const std::string garbage = folder.file("garbage.exr");
  std::ofstream(garbage) << "this is not an image";
  std::string text = ErrorOf([&] { ReadImageFile(garbage); });
  EXPECT_NE(text.find("'" + garbage + "'"), std::string::npos) << text;

  // A real EXR cut short: the header reads, the pixels do not.
  const std::string whole = folder.file("whole.exr");
  // Uncompressed, the pixels take 64 * 64 * 2 * 4 = 32768 bytes, far more than the header, so half
  // the file ends inside the pixel data.
  WriteImageFile(whole, PositionImage(64, 64, {"rgba.red", "rgba.green"}), {"float", "none"});
  std::ifstream in(whole, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string truncated = folder.file("truncated.exr");
  std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  text = ErrorOf([&] { ReadImageFile(truncated); });
  EXPECT_NE(text.find("'" + truncated + "'"), std::string::npos) << text;
}

// Binary mode keeps line-end bytes from being translated, so a damaged copy differs only by the
// damage.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Damaged copies of good files: each must fail to read with a message naming it, never crash.
struct DamageCase {
  const char* name;
  const char* file;  // the good file: .exr (zip) or .png
  std::function<std::string(const std::string&)> damage;
};

class DamagedFiles : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFiles, FailToReadNamingTheFile) {
  const DamageCase& c = GetParam();
  TempFolder folder;
  const std::string good = folder.file(c.file);
  // EXR output refuses uint8, so each format gets a type it can store.
  WriteImageFile(good, PositionImage(64, 48, {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"}),
                 {std::string(c.file).ends_with(".exr") ? "float" : "uint8", ""});
  const std::string damaged = folder.file(std::string("damaged_") + c.file);
  std::ofstream(damaged, std::ios::binary) << c.damage(Bytes(good));
  const std::string text = ErrorOf([&] { ReadImageFile(damaged); });
  // An empty text means that the read succeeded, and that fails here too.
  EXPECT_NE(text.find("'" + damaged + "'"), std::string::npos) << "message: " << text;
}

std::string Truncated(const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }
// Forty bytes cover a PNG's signature and IHDR chunk, 8 + 25 = 33 bytes, but no complete image
// data.
std::string HeaderOnly(const std::string& bytes) { return bytes.substr(0, 40); }
std::string Nothing(const std::string&) { return ""; }
// Changes every 50th byte from index 60 on, leaving the start intact so that the file still
// carries its signature. XOR with a nonzero value is sure to change the byte. Input of 60 bytes or
// fewer comes back unchanged.
std::string Scrambled(const std::string& bytes) {
  std::string result = bytes;
  for (size_t i = 60; i < result.size(); i += 50) result[i] = static_cast<char>(result[i] ^ 0x5a);
  return result;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedFiles,
                         testing::Values(DamageCase{"TruncatedExr", "a.exr", Truncated},
                                         DamageCase{"ExrHeaderOnly", "a.exr", HeaderOnly},
                                         DamageCase{"EmptyExr", "a.exr", Nothing},
                                         DamageCase{"ScrambledExr", "a.exr", Scrambled},
                                         DamageCase{"TruncatedPng", "a.png", Truncated},
                                         DamageCase{"PngHeaderOnly", "a.png", HeaderOnly},
                                         DamageCase{"EmptyPng", "a.png", Nothing},
                                         DamageCase{"ScrambledPng", "a.png", Scrambled}),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST(ImageFile, ChannelsOfTheOtherLayerNeverComeBackAsAnotherChannel) {
  TempFolder folder;
  // Dropping the layer from other.R would give R, the file's name for rgba.red, and a bare Z could
  // likewise come back as another channel. These two therefore keep their full names in the file,
  // while other.mask has no such clash and becomes mask.
  const std::vector<std::string> channels = {"rgba.red", "depth.Z", "other.R", "other.Z", "other.mask"};
  ImageBuffer image = PositionImage(3, 2, channels);
  WriteImageFile(folder.file("o.exr"), image);
  auto input = OIIO::ImageInput::open(folder.file("o.exr"));
  ASSERT_TRUE(input);
  std::vector<std::string> fileNames = input->spec().channelnames;
  std::sort(fileNames.begin(), fileNames.end());
  EXPECT_EQ(fileNames, (std::vector<std::string>{"R", "depth.Z", "mask", "other.R", "other.Z"}));
  input.reset();
  ImageBuffer back = ReadImageFile(folder.file("o.exr"));
  ASSERT_EQ(back.channels.size(), channels.size());
  for (const std::string& channel : channels) EXPECT_EQ(Sample(back, 2, 1, channel), Sample(image, 2, 1, channel)) << channel;
}

TEST(ImageFile, OverscanBeyondTheFormatRoundTrips) {
  TempFolder folder;
  ImageBuffer image = PositionImage(9, 6, {"disparityL.x", "disparityL.y"});
  image.formatWidth = 5;
  image.formatHeight = 4;
  // Starts left of and below the format's origin: 7 - (-2) = 9 columns and 5 - (-1) = 6 rows, the
  // size passed to PositionImage.
  image.box = {-2, -1, 7, 5};
  for (int y = image.box.y; y < image.box.t; ++y) {
    for (int x = image.box.x; x < image.box.r; ++x) image.pixel(x, y)[0] = static_cast<float>(x + 100 * y);
  }
  WriteImageFile(folder.file("overscan.exr"), image);
  ImageBuffer back = ReadImageFile(folder.file("overscan.exr"));
  EXPECT_EQ(back.box, image.box);
  EXPECT_EQ(back.formatWidth, 5);
  EXPECT_EQ(back.formatHeight, 4);
  EXPECT_EQ(back.pixels, image.pixels);
  EXPECT_EQ(back.pixel(-2, -1)[0], -102.0f);
  EXPECT_EQ(back.pixel(6, 4)[0], 406.0f);
}

TEST(ImageFile, FailedWritesLeaveNoFileAndKeepTheOldOne) {
  TempFolder folder;
  ImageBuffer vectors = PositionImage(4, 4, {"rgba.red", "disparityL.x"});
  // A PNG cannot store a disparity channel, so the write is refused with the channel's name and no
  // file appears.
  std::string text = ErrorOf([&] { WriteImageFile(folder.file("v.png"), vectors); });
  EXPECT_NE(text.find("'disparityL.x'"), std::string::npos) << text;
  EXPECT_TRUE(folder.entries().empty());

  ImageBuffer colour = PositionImage(4, 4, {"rgba.red"});
  WriteImageFile(folder.file("keep.exr"), colour);
  // Two failures near a good file: a type that EXR refuses, then a path that treats the file
  // itself as a folder. The file must survive both, with its last sample still 3 + 1000 * 3 =
  // 3003.
  EXPECT_THROW(WriteImageFile(folder.file("keep.exr"), colour, {"uint8", ""}), HostError);
  EXPECT_THROW(WriteImageFile(folder.file("keep.exr/inside.exr"), colour), HostError);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"keep.exr"});
  EXPECT_EQ(ReadImageFile(folder.file("keep.exr")).pixel(3, 3)[0], 3003.0f);

  EXPECT_NE(ErrorOf([&] { WriteImageFile(folder.file("x.jpg"), colour); }).find("unknown extension"),
            std::string::npos);
}

// Taller than one block of rows the writer flips at a time (256), with a data window off the origin.
TEST(ImageFile, ExrTallerThanOneBlockOfRowsRoundTrips) {
  TempFolder folder;
  // 600 rows make two full blocks of 256 and a last one of 88, which covers the uneven end.
  ImageBuffer image = PositionImage(3, 600, {"rgba.red", "disparityL.x"});
  // The box moves without changing size, 3 by 600. The samples keep the values of their old
  // positions, which is enough because the vectors are compared whole.
  image.box = {2, 5, 5, 605};
  image.formatWidth = 8;
  image.formatHeight = 700;
  // In OpenEXR these compressions pack 1, 16 and 32 scanlines together, so the blocks of rows meet
  // different groupings in the file.
  for (const char* compression : {"none", "zip", "piz"}) {
    const std::string path = folder.file(std::string("tall_") + compression + ".exr");
    WriteImageFile(path, image, {"float", compression});
    const ImageBuffer back = ReadImageFile(path);
    ASSERT_EQ(back.box, image.box) << compression;
    EXPECT_EQ(back.pixels, image.pixels) << compression;
  }
}

TEST(ImageFile, ExrCompressionsAreOpenExrNames) {
  TempFolder folder;
  const ImageBuffer image = PositionImage(16, 8, {"rgba.red", "disparityL.x"});
  for (const char* compression : {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab", "dwaa:45"}) {
    const std::string path = folder.file(std::string("c_") + compression + ".exr");
    // Samples go up to 7015.25, within the range of half. Only the stored compression name is
    // compared here, not the pixels, which half and the lossy methods can alter.
    WriteImageFile(path, image, {"half", compression});
    auto input = OIIO::ImageInput::open(path);
    ASSERT_TRUE(input) << compression;
    // Drops a level: dwaa:45 becomes dwaa. Without a colon, find returns npos and substr keeps the
    // whole text.
    const std::string name = std::string(compression).substr(0, std::string(compression).find(':'));
    EXPECT_EQ(input->spec().get_string_attribute("compression").substr(0, name.size()), name) << compression;
  }
  // In turn: a misspelling, upper case, an empty level, a level that is not a number, one of five
  // digits, and a level without a name.
  for (const char* compression : {"pzi", "ZIP", "zip:", "zip:abc", "zip:12345", ":4"}) {
    const std::string path = folder.file("bad.exr");
    EXPECT_EQ(ErrorOf([&] { WriteImageFile(path, image, {"", compression}); }),
              "cannot write '" + path + "': the EXR compression '" + compression +
                  "' is none of none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa, dwab (with an optional :LEVEL, "
                  "such as dwaa:45)");
    // The same options are refused without an image at hand, so a caller can check them before
    // rendering.
    EXPECT_THROW(CheckWriteOptions(path, {"", compression}), HostError);
  }
  // The list of names applies to EXR; for a PNG the compression text is let through here.
  EXPECT_NO_THROW(CheckWriteOptions(folder.file("a.png"), {"uint16", "anything the PNG writer takes"}));
}

TEST(ImageFile, WritesCreateMissingFolders) {
  TempFolder folder;
  // Neither a nor b exists yet, so the writer has to create both levels.
  WriteImageFile(folder.file("a/b/c.exr"), PositionImage(2, 2, {"rgba.red"}));
  EXPECT_EQ(ReadImageFile(folder.file("a/b/c.exr")).pixel(1, 1)[0], 1001.0f);
}

}  // namespace
}  // namespace Tembra
