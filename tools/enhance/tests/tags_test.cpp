// Tags and embedded pictures carried from IN to OUT across containers, and
// fresh loudness tags. The fixtures get their tags through TagLib here, and
// the outputs are read back through it, key by key and byte by byte.
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/aifffile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/apetag.h>
#include <taglib/mp4file.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace enhance_test {
namespace {

// Keys that common players read beyond the few libsndfile knows, with
// values outside ASCII and more than one value where a key may have them.
const std::map<std::string, std::vector<std::string>> kKeys = {
    {"TITLE", {"Nachtfahrt – Teil 2"}},
    {"ARTIST", {"The Examples"}},
    {"ALBUM", {"Test Pressings"}},
    {"ALBUMARTIST", {"Various Examples"}},
    {"COMPOSER", {"Ana Ejemplo"}},
    {"DISCNUMBER", {"2/3"}},
    {"TRACKNUMBER", {"7/12"}},
    {"GENRE", {"Ambient"}},
    {"DATE", {"2024-05-01"}},
    {"LYRICS", {"la la la\nla"}},
    {"MUSICBRAINZ_ALBUMID", {"0a1b2c3d-0000-4000-8000-000000000001"}},
    {"MUSICBRAINZ_ARTISTID", {"0a1b2c3d-0000-4000-8000-000000000002"}},
    {"WEBSITE", {"https://example.org/track7"}},
};

// A small image: the bytes matter, not what they show.
std::string PngBytes() {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 300; ++i) png += static_cast<char>((i * 37) & 0xff);
  return png;
}

TagLib::ID3v2::Tag* Id3Of(TagLib::File* f) {
  if (auto* m = dynamic_cast<TagLib::MPEG::File*>(f)) return m->ID3v2Tag(true);
  if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) return w->ID3v2Tag();
  if (auto* a = dynamic_cast<TagLib::RIFF::AIFF::File*>(f)) return a->tag();
  return nullptr;
}

void AddTags(const std::string& path, const std::map<std::string, std::vector<std::string>>& keys,
             const std::string& picture) {
  TagLib::FileRef ref(path.c_str(), false);
  ASSERT_FALSE(ref.isNull()) << path;
  TagLib::PropertyMap map;
  for (const auto& [k, vs] : keys) {
    TagLib::StringList list;
    for (const std::string& v : vs) list.append(TagLib::String(v, TagLib::String::UTF8));
    map.insert(k, list);
  }
  ASSERT_TRUE(ref.file()->setProperties(map).isEmpty()) << path;
  const TagLib::ByteVector data(picture.data(), static_cast<unsigned>(picture.size()));
  if (auto* id3 = Id3Of(ref.file())) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setMimeType("image/png");
    frame->setDescription("front");
    frame->setPicture(data);
    id3->addFrame(frame);
  } else {
    auto* p = new TagLib::FLAC::Picture;
    p->setType(TagLib::FLAC::Picture::FrontCover);
    p->setMimeType("image/png");
    p->setDescription("front");
    p->setData(data);
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(ref.file())) flac->addPicture(p);
    else if (auto* x = dynamic_cast<TagLib::Ogg::XiphComment*>(ref.file()->tag())) x->addPicture(p);
    else FAIL() << "no picture holder for " << path;
  }
  ASSERT_TRUE(ref.save()) << path;
}

struct Read {
  std::map<std::string, std::vector<std::string>> keys;
  std::vector<std::string> pictures;  // bytes
  std::vector<std::string> descriptions;
};

Read ReadBack(const std::string& path) {
  Read r;
  TagLib::FileRef ref(path.c_str(), false);
  EXPECT_FALSE(ref.isNull()) << path;
  if (ref.isNull()) return r;
  for (const auto& [k, vs] : ref.file()->properties())
    for (const TagLib::String& v : vs) r.keys[k.to8Bit(true)].push_back(v.to8Bit(true));
  // MP4's freeform atoms, for the keys that have no atom of their own.
  if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(ref.file()); mp4 && mp4->tag()) {
    const std::string prefix = "----:com.apple.iTunes:";
    for (const auto& [name, item] : mp4->tag()->itemMap()) {
      const std::string key = name.to8Bit(true);
      if (key.rfind(prefix, 0) != 0 || r.keys.count(key.substr(prefix.size()))) continue;
      for (const TagLib::String& v : item.toStringList()) r.keys[key.substr(prefix.size())].push_back(v.to8Bit(true));
    }
  }
  auto bytes = [](const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); };
  if (auto* id3 = Id3Of(ref.file())) {
    for (auto* f : id3->frameList("APIC"))
      if (auto* p = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f)) {
        r.pictures.push_back(bytes(p->picture()));
        r.descriptions.push_back(p->description().to8Bit(true));
      }
  } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(ref.file())) {
    // MP4 keeps neither a picture's type nor its description.
    if (mp4->tag() && mp4->tag()->contains("covr"))
      for (const auto& c : mp4->tag()->item("covr").toCoverArtList()) {
        r.pictures.push_back(bytes(c.data()));
        r.descriptions.push_back("front");
      }
  } else if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(ref.file())) {
    // An APE item: the description, a zero byte, the image.
    if (wv->APETag() && wv->APETag()->itemListMap().contains("COVER ART (FRONT)")) {
      const TagLib::ByteVector v = wv->APETag()->itemListMap()["COVER ART (FRONT)"].binaryData();
      const int nul = v.find('\0');
      r.descriptions.push_back(bytes(v.mid(0, static_cast<unsigned>(nul))));
      r.pictures.push_back(bytes(v.mid(static_cast<unsigned>(nul) + 1)));
    }
  } else {
    TagLib::List<TagLib::FLAC::Picture*> list;
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(ref.file())) list = flac->pictureList();
    else if (auto* x = dynamic_cast<TagLib::Ogg::XiphComment*>(ref.file()->tag())) list = x->pictureList();
    for (auto* p : list) {
      r.pictures.push_back(bytes(p->data()));
      r.descriptions.push_back(p->description().to8Bit(true));
    }
  }
  return r;
}

class Tags : public TempDir {};

// Every pair of the containers that keep both tags and pictures: each key
// and the picture's bytes arrive; IN's stale loudness tags do not.
TEST_F(Tags, EveryKeyAndPictureCrossesContainers) {
  const std::map<std::string, int> formats = {
      {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},   {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},   {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
  };
  const std::string picture = PngBytes();
  std::map<std::string, std::vector<std::string>> inKeys = kKeys;
  inKeys["REPLAYGAIN_TRACK_GAIN"] = {"-7.00 dB"};
  inKeys["REPLAYGAIN_TRACK_PEAK"] = {"0.900000"};
  for (const auto& [inExt, inFormat] : formats) {
    Sound s = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 9600);
    s.format = inFormat;
    if (const int subtype = inFormat & SF_FORMAT_SUBMASK; subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_MPEG_LAYER_III) {
      // Lossy encoders take floats.
      s.floats.clear();
      for (std::int32_t v : s.ints) s.floats.push_back(static_cast<float>(v) / 32768.0f);
      s.ints.clear();
    }
    const std::string in = Str("in." + inExt);
    Write(in, s);
    AddTags(in, inKeys, picture);
    for (const char* outExt : {"flac", "wav", "aiff", "oga", "mp3", "opus", "m4a", "wv"}) {
      SCOPED_TRACE(inExt + " to " + outExt);
      const std::string out = Str(std::string("out.") + outExt);
      const Result run = Enhance({in, out, "--gain", "-12"});
      ASSERT_EQ(run.status, 0) << run.err;
      const Read r = ReadBack(out);
      for (const auto& [k, vs] : kKeys) EXPECT_EQ(r.keys.count(k) ? r.keys.at(k) : std::vector<std::string>{}, vs) << k;
      EXPECT_EQ(r.keys.count("REPLAYGAIN_TRACK_GAIN"), 0u);
      EXPECT_EQ(r.keys.count("REPLAYGAIN_TRACK_PEAK"), 0u);
      ASSERT_EQ(r.pictures.size(), 1u);
      EXPECT_EQ(r.pictures[0], picture);
      EXPECT_EQ(r.descriptions[0], "front");
      EXPECT_NE(run.err.find("loudness tags (2) are dropped"), std::string::npos) << run.err;
    }
  }
}

// --replaygain: the gain to -18 LUFS and the peak of the output itself,
// measured here on the written file; Opus takes R128_TRACK_GAIN, to -23
// LUFS in 1/256 dB. WavPack and ALAC hold the FLAC file's samples, so
// their tags must read the same.
TEST_F(Tags, ReplayGainIsTheOutputsOwn) {
  Write(Path("in.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000 * 3));
  std::map<std::string, std::vector<std::string>> flacKeys;
  for (const char* ext : {"flac", "opus", "wav", "m4a", "wv"}) {
    SCOPED_TRACE(ext);
    const std::string out = Str(std::string("out.") + ext);
    const Result run = Enhance({Str("in.wav"), out, "--gain", "-14", "--replaygain"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Read r = ReadBack(out);
    const std::string e = ext;
    if (e == "m4a" || e == "wv") {
      for (const char* key : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK"})
        EXPECT_EQ(r.keys.count(key) ? r.keys.at(key) : std::vector<std::string>{}, flacKeys.at(key)) << key;
      continue;
    }
    const Sound written = enhance_test::Read(out);
    const double lufs = IntegratedLufs(written);
    if (e == "opus") {
      ASSERT_EQ(r.keys.count("R128_TRACK_GAIN"), 1u);
      // The decoded Opus stream differs a little from what was encoded.
      EXPECT_NEAR(std::stod(r.keys.at("R128_TRACK_GAIN")[0]) / 256.0, -23.0 - lufs, 0.1);
      EXPECT_EQ(r.keys.count("REPLAYGAIN_TRACK_GAIN"), 0u);
      continue;
    }
    ASSERT_EQ(r.keys.count("REPLAYGAIN_TRACK_GAIN"), 1u);
    ASSERT_EQ(r.keys.count("REPLAYGAIN_TRACK_PEAK"), 1u);
    const std::string gain = r.keys.at("REPLAYGAIN_TRACK_GAIN")[0];
    EXPECT_EQ(gain.substr(gain.size() - 3), " dB");
    EXPECT_NEAR(std::stod(gain), -18.0 - lufs, 0.01);
    EXPECT_NEAR(std::stod(r.keys.at("REPLAYGAIN_TRACK_PEAK")[0]), PeakOf(written), 1e-4);
    if (e == "flac") flacKeys = r.keys;
  }
}

// Where OUT keeps no tags of TagLib's (CAF), libsndfile's strings still
// arrive and the note names what did not; a stream carries none of them
// and says so.
TEST_F(Tags, ContainersAndStreamsThatKeepNone) {
  Write(Path("in.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 4800));
  AddTags(Str("in.wav"), kKeys, PngBytes());
  const Result caf = Enhance({Str("in.wav"), Str("out.caf"), "--gain", "-12"});
  ASSERT_EQ(caf.status, 0) << caf.err;
  EXPECT_NE(caf.err.find("out.caf: OUT's container keeps no"), std::string::npos) << caf.err;
  const Result piped = EnhancePiped({Str("in.wav"), "-", "--type", "flac", "--gain", "-12"}, "");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.err.find("tags and pictures are not carried over"), std::string::npos) << piped.err;
}

}  // namespace
}  // namespace enhance_test
