/*
 * Checks that pictures decode to the right size and pixels, load from files and URLs, resolve by
 * name, and encode to TIFF and JPEG. Many checks rest on one picture, red on the left and blue on
 * the right: it is read from fixtures or built by splitBitmap, and expectSplitPicture samples a
 * pixel near each side. Encoded output is read back through libtiff and libjpeg directly, so an
 * encoder's mistake cannot be hidden by a matching one in Image's own decoding. URL loads go
 * through loaded, which turns the asynchronous call into a returned value by running the main run
 * loop.
 */
#include "appkit/BitmapImageRep.h"
#include "appkit/Image.h"
#include "foundation/RunLoop.h"
#include "foundation/Url.h"
#include "url/TestHttpServer.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace appkit {
namespace {

using namespace std::chrono_literals;

// What a load from `url` hands over on the main queue, which is served meanwhile; the call itself
// returns at once, before the picture arrives.
std::shared_ptr<Image> loaded(const std::string& url, std::chrono::milliseconds timeout = 10s) {
  // A failed load also calls back, with a null image, so completion needs its own flag: waiting
  // for image to be set would run out the clock on each expected failure.
  bool done = false;
  std::shared_ptr<Image> image;
  const auto asked = std::chrono::steady_clock::now();
  Image::loadImageWithContentsOfURL(url, timeout, foundation::DispatchQueue::main(), [&](std::shared_ptr<Image> result) {
    EXPECT_TRUE(foundation::DispatchQueue::main().isCurrent());
    image = std::move(result);
    done = true;
  });
  // The result is due on the main queue, which is served by the runUntil below, so done must still
  // be false here. True would mean that the callback ran inside the call.
  EXPECT_FALSE(done) << url;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms) << "the load held up its caller: " << url;
  // The wait outlasts the load's own time-out by 20 seconds, so a load that times out properly
  // reports null before this expectation gives up. With a time-out of 1 s the wait may last 21 s.
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return done; }, timeout + 20s)) << url;
  return image;
}

const std::filesystem::path kFixtures = std::filesystem::path(QUELLORA_TEST_SOURCE_DIR) / "fixtures";

// A file that cannot be opened gives empty data, not an error, since the iterators are then at
// their end from the start.
foundation::Data readFixture(const std::string& name) {
  std::ifstream in(kFixtures / name, std::ios::binary);
  return foundation::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixtures are a picture whose left half is red and right half blue.
void expectSplitPicture(const Bitmap& bitmap, int tolerance) {
  // One pixel in from each side at mid height keeps clear of the colour boundary, where lossy
  // compression and scaling blend red and blue. For 24 x 16 these are (1, 8) and (22, 8). Channels
  // lie in the order red, green, blue, alpha.
  const auto* left = bitmap.pixel(1, bitmap.height() / 2);
  const auto* right = bitmap.pixel(bitmap.width() - 2, bitmap.height() / 2);
  EXPECT_NEAR(left[0], 255, tolerance);
  EXPECT_NEAR(left[2], 0, tolerance);
  EXPECT_NEAR(right[0], 0, tolerance);
  EXPECT_NEAR(right[2], 255, tolerance);
  EXPECT_EQ(left[3], 255);
}

// Integer division puts the middle column of an odd width in the blue half: with width 5, columns
// 0 and 1 are red and 2 to 4 blue. Alpha must be set for the picture to be opaque.
Bitmap splitBitmap(int width, int height) {
  Bitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = bitmap.pixel(x, y);
      p[0] = x < width / 2 ? 255 : 0;
      p[2] = x < width / 2 ? 0 : 255;
      p[3] = 255;
    }
  }
  return bitmap;
}

// The tolerance is the difference allowed in a colour channel: 0 demands exact values, while the
// JPEG case gets 40 because its compression is lossy.
struct DecodeCase {
  const char* file;
  int width;
  int height;
  int tolerance;
};

class ImageDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ImageDecodeTest, DecodesSizeAndPixels) {
  const DecodeCase& c = GetParam();
  auto image = Image::imageWithData(readFixture(c.file));
  ASSERT_NE(image, nullptr) << c.file;
  EXPECT_EQ(image->bitmap().width(), c.width);
  EXPECT_EQ(image->bitmap().height(), c.height);
  EXPECT_EQ(image->size(), (Size{double(c.width), double(c.height)}));
  expectSplitPicture(image->bitmap(), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(EachFormat, ImageDecodeTest,
                         ::testing::Values(DecodeCase{"split.png", 24, 16, 0}, DecodeCase{"split.jpg", 24, 16, 40},
                                           DecodeCase{"split.gif", 24, 16, 8}, DecodeCase{"split.ico", 24, 16, 0},
                                           DecodeCase{"split.icns", 128, 128, 0},
                                           DecodeCase{"split256.icns", 256, 256, 0}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must be unique within the suite: split.png becomes
                           // split_png. Two cases for the same file would clash.
                           std::string name = info.param.file;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST(ImageTest, UnreadableDataGivesNoImage) {
  EXPECT_EQ(Image::imageWithData({}), nullptr);
  EXPECT_EQ(Image::imageWithData(foundation::Data{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}), nullptr);
  // Half of the file still begins with the PNG signature, so recognising the format is not enough;
  // the missing pixel data has to be noticed too.
  foundation::Data truncated = readFixture("split.png");
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(Image::imageWithData(truncated), nullptr);
  EXPECT_EQ(Image::imageWithContentsOfFile((kFixtures / "missing.png").string()), nullptr);
  EXPECT_EQ(BitmapImageRep::imageRepWithData({1, 2, 3}), nullptr);
}

TEST(ImageTest, ImageTooLargeIsRefusedBeforeItsPixelsAreAllocated) {
  // A GIF of a few hundred bytes whose screen asks for about ten gigabytes of pixels.
  const foundation::Data huge = readFixture("huge-screen.gif");
  // Empty data gives no image either, so the fixture must be known to have been read before the
  // refusals below mean anything.
  ASSERT_FALSE(huge.empty());
  std::string error;
  EXPECT_FALSE(Bitmap::decode(huge, &error));
  // The exact message tells a refusal by size from a failure to parse the file.
  EXPECT_EQ(error, "image too large");
  EXPECT_EQ(Image::imageWithData(huge), nullptr);
}

TEST(ImageTest, FilesAndFileURLs) {
  // The spaces in the folder and file names make the URL differ from the path: they have to be
  // encoded as %20 and decoded again before the file can be found.
  const auto path = std::filesystem::temp_directory_path() / "appkit image test dir";
  std::filesystem::create_directories(path);
  // Overwriting lets the test pass when an earlier run stopped before its clean-up and left the
  // copy behind.
  std::filesystem::copy_file(kFixtures / "split.gif", path / "Volume Low.gif",
                             std::filesystem::copy_options::overwrite_existing);
  auto byPath = Image::imageWithContentsOfFile((path / "Volume Low.gif").string());
  const std::string url = foundation::Url::fileUrl((path / "Volume Low.gif").string()).absoluteString();
  ASSERT_NE(url.find("%20"), std::string::npos) << url;
  auto byURL = loaded(url);
  ASSERT_NE(byPath, nullptr);
  ASSERT_NE(byURL, nullptr);
  EXPECT_EQ(byURL->size(), byPath->size());
  // Each kind of failure must still call back, with null. A load that dropped its callback would
  // fail inside loaded, when the run loop's wait expires.
  EXPECT_EQ(loaded(foundation::Url::fileUrl((path / "missing.gif").string()).absoluteString()), nullptr);
  EXPECT_EQ(loaded("http://127.0.0.1:9/x.png"), nullptr);  // nothing listens there
  EXPECT_EQ(loaded("not a url"), nullptr);

  // From here the folder's files can be found by name without their extension. The folder list
  // outlives this test unless it is emptied, as is done below.
  Image::addNamedImageFolder(path.string());
  auto named = Image::imageNamed("Volume Low");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->name(), "Volume Low");
  EXPECT_EQ(Image::imageNamed("Volume High"), nullptr);
  EXPECT_EQ(Image::imageNamed("../Volume Low"), nullptr);
  Image::removeAllNamedImageFolders();
  // The image is still held by named at this point, so an answer kept from the earlier lookup
  // would show up here.
  EXPECT_EQ(Image::imageNamed("Volume Low"), nullptr);
  std::filesystem::remove_all(path);
}

// A server that answers with an error, one whose picture is too long, and one that takes the
// request and never answers: each gives no picture, the last once its time-out has passed, and
// the main queue runs on meanwhile.
TEST(ImageTest, URLsThatGiveNoPictureHoldNothingUp) {
  using foundation::testing::TestHttpServer;
  const foundation::Data gif = readFixture("split.gif");
  TestHttpServer server([&](const std::string& request) -> std::optional<std::string> {
    // Searching backwards from position 0 can match only at the start, which makes rfind a prefix
    // test.
    if (request.rfind("GET /silent", 0) == 0) return std::nullopt;
    if (request.rfind("GET /huge", 0) == 0) {
      return TestHttpServer::reply("200 OK", std::string(Image::kMaximumURLDataLength + 1, 'x'));
    }
    // The error reply carries a perfectly good GIF, so the null result has to come from the status
    // and not from an unreadable body.
    if (request.rfind("GET /missing", 0) == 0) return TestHttpServer::reply("404 Not Found", std::string(gif.begin(), gif.end()));
    return TestHttpServer::reply("200 OK", std::string(gif.begin(), gif.end()));
  });
  // The good load shows that the server and the GIF work, so the nulls that follow are not caused
  // by the set-up.
  EXPECT_NE(loaded(server.url("/split.gif")), nullptr);
  EXPECT_EQ(loaded(server.url("/missing.gif")), nullptr);
  EXPECT_EQ(loaded(server.url("/huge.gif")), nullptr);
  // Null alone could also mean an immediate failure; the elapsed time shows that the load really
  // waited for its answer.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(loaded(server.url("/silent.gif"), 1s), nullptr);
  // The transfer keeps its time-out to the millisecond only.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 900ms);
}

TEST(ImageTest, SystemImagesHaveTheirNames) {
  // This test registers no folder, so the name has to resolve to a built-in image.
  auto general = Image::imageNamed(kImageNamePreferencesGeneral);
  ASSERT_NE(general, nullptr);
  EXPECT_EQ(general->size(), (Size{32, 32}));
  EXPECT_EQ(general->name(), kImageNamePreferencesGeneral);
  // Drawn: the middle of the cog is ink, the corner is clear.
  EXPECT_GT(general->bitmap().pixel(general->bitmap().width() / 2 - 14, general->bitmap().height() / 2)[3], 200);
  EXPECT_EQ(general->bitmap().pixel(0, 0)[3], 0);
  EXPECT_EQ(Image::imageNamed("NSNoSuchSystemImage"), nullptr);
}

TEST(ImageTest, CopyOwnsItsSizeAndTemplateFlag) {
  Image original(splitBitmap(64, 64));
  auto copy = original.copy();
  // The changes come after the copy is made, so a size or flag shared between the two would show
  // in the original.
  copy->setSize({16, 16});
  copy->setTemplate(true);
  EXPECT_EQ(original.size(), (Size{64, 64}));
  EXPECT_FALSE(original.isTemplate());
  EXPECT_EQ(copy->size(), (Size{16, 16}));
  EXPECT_EQ(copy->bitmap().width(), 64);  // the pixels are kept; drawing scales them
}

TEST(ImageTest, ScaledBitmapKeepsThePicture) {
  // The scale factor is 4, so the colour boundary at column 32 lands exactly between columns 7 and
  // 8. The samples at columns 1 and 14 stay well inside their halves.
  Bitmap scaled = splitBitmap(64, 32).scaled(16, 8);
  ASSERT_EQ(scaled.width(), 16);
  ASSERT_EQ(scaled.height(), 8);
  expectSplitPicture(scaled, 2);
}

TEST(ImageTest, TIFFRepresentationReadsBackWithLibtiff) {
  Image image(splitBitmap(20, 10));
  const foundation::Data tiff = image.TIFFRepresentation();
  ASSERT_FALSE(tiff.empty());
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  const auto file = std::filesystem::temp_directory_path() / ("appkit-image-test-" + std::to_string(::getpid()) + ".tiff");
  {
    // The inner scope closes the stream, and so flushes it, before libtiff opens the file.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(tiff.data()), static_cast<std::streamsize>(tiff.size()));
  }
  TIFF* in = TIFFOpen(file.c_str(), "r");
  ASSERT_NE(in, nullptr);
  uint32_t width = 0;
  uint32_t height = 0;
  TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
  ASSERT_EQ(width, 20u);
  ASSERT_EQ(height, 10u);
  std::vector<uint32_t> raster(width * height);
  // Top-left orientation makes row 0 of the raster the top row; libtiff's plain RGBA read would
  // put the origin at the bottom left.
  ASSERT_EQ(TIFFReadRGBAImageOriented(in, width, height, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
  TIFFClose(in);
  std::filesystem::remove(file);
  // Index 5 * 20 + 1 = 101 is column 1 of row 5, and 118 is column 18; the colour changes at
  // column 10.
  EXPECT_EQ(TIFFGetR(raster[5 * width + 1]), 255u);
  EXPECT_EQ(TIFFGetB(raster[5 * width + 1]), 0u);
  EXPECT_EQ(TIFFGetR(raster[5 * width + 18]), 0u);
  EXPECT_EQ(TIFFGetB(raster[5 * width + 18]), 255u);
}

// Decodes JPEG with libjpeg directly: width, height and RGB rows.
bool decodeJpeg(const foundation::Data& data, int& width, int& height, std::vector<uint8_t>& rgb) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  // The error manager has to be in place before the decompressor is created, because creation
  // itself reports problems through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), data.size());
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Reading the header sets a default output colour space, so the override must come after it and
  // before decompression starts. The output dimensions are taken once decompression has started.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  width = static_cast<int>(info.output_width);
  height = static_cast<int>(info.output_height);
  rgb.resize(static_cast<size_t>(width) * height * 3);
  while (info.output_scanline < info.output_height) {
    // Each read advances output_scanline, so the row pointer is worked out afresh. At 24 pixels
    // wide, scanline 8 starts at byte 8 * 24 * 3 = 576.
    JSAMPROW row = rgb.data() + static_cast<size_t>(info.output_scanline) * width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

TEST(ImageTest, JPEGRepresentationReadsBackWithLibjpeg) {
  auto rep = BitmapImageRep::imageRepWithData(readFixture("split.png"));
  ASSERT_NE(rep, nullptr);
  const foundation::Data jpeg = rep->representationUsingType(Bitmap::FileType::Jpeg, {.compressionFactor = 1.0});
  ASSERT_GT(jpeg.size(), 2u);
  // FF D8 is the marker that opens a JPEG stream.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(decodeJpeg(jpeg, width, height, rgb));
  ASSERT_EQ(width, 24);
  ASSERT_EQ(height, 16);
  // Row 8, column 1 starts at byte (8 * 24 + 1) * 3 = 579, and column 22 at 642. JPEG stays lossy
  // even at the highest quality, hence the tolerance of 12.
  const uint8_t* left = &rgb[(8 * 24 + 1) * 3];
  const uint8_t* right = &rgb[(8 * 24 + 22) * 3];
  EXPECT_NEAR(left[0], 255, 12);
  EXPECT_NEAR(left[2], 0, 12);
  EXPECT_NEAR(right[0], 0, 12);
  EXPECT_NEAR(right[2], 255, 12);
}

TEST(ImageTest, TransparentPixelsBecomeWhiteInJPEG) {
  // Nothing is drawn into this bitmap, so it is still transparent. JPEG has no alpha channel, and
  // the encoder has to blend the pixels over white instead of just dropping their alpha.
  BitmapImageRep rep{Bitmap(8, 8)};
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(decodeJpeg(rep.representationUsingType(Bitmap::FileType::Jpeg), width, height, rgb));
  EXPECT_NEAR(rgb[0], 255, 3);
  EXPECT_NEAR(rgb[1], 255, 3);
  // An empty picture cannot be encoded: the result is empty, not a broken file.
  EXPECT_TRUE(BitmapImageRep(Bitmap()).representationUsingType(Bitmap::FileType::Jpeg).empty());
}

}  // namespace
}  // namespace appkit
