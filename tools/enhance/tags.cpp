/*
 * Carries text tags and embedded pictures between containers by way of a neutral Tags value.
 * Reading and writing both wrap a duplicate of the caller's descriptor in a TagLib file. Text then
 * goes through TagLib's property map, while pictures go through a PictureHolder, which picks the
 * one store that suits the container. Whatever the target refuses is gathered on the way and
 * becomes notes for the user once the save has succeeded. The debug listener is shared by both
 * directions and installed at each opening.
 */
#include "tags.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

namespace enhance {

namespace {

using TagLib::ByteVector;
using TagLib::String;

// TagLib reports what it cannot parse on stderr; the tool says itself what
// it could not keep.
class Quiet : public TagLib::DebugListener {
  void printMessage(const String&) override {}
};
// Static because TagLib keeps the pointer after Open returns.
Quiet quiet;

// The `true` asks for UTF-8; without it TagLib would give Latin-1.
std::string Utf8(const String& s) { return s.to8Bit(true); }
String FromUtf8(const std::string& s) { return String(s, String::UTF8); }
// The length is passed explicitly, so zero bytes inside image data survive.
std::string Bytes(const ByteVector& v) { return std::string(v.data(), v.size()); }
ByteVector FromBytes(const std::string& s) { return ByteVector(s.data(), static_cast<unsigned>(s.size())); }

// rfind from position 0 can match only at the start, so this is a prefix test. It is
// case-sensitive, which suits the upper-case keys of a TagLib PropertyMap.
bool IsLoudnessKey(const std::string& key) {
  return key.rfind("REPLAYGAIN_", 0) == 0 || key.rfind("R128_", 0) == 0;
}

// The image type from its first bytes, for containers that keep none.
std::string MimeOf(const std::string& data) {
  auto starts = [&data](const char* magic, std::size_t n) { return data.size() >= n && data.compare(0, n, magic, n) == 0; };
  if (starts("\xFF\xD8\xFF", 3)) return "image/jpeg";
  if (starts("\x89PNG", 4)) return "image/png";
  if (starts("GIF8", 4)) return "image/gif";
  if (starts("BM", 2)) return "image/bmp";
  // A WebP cover ends up here, for example; PutPictures then counts it as lost when the target is
  // MP4.
  return "application/octet-stream";
}

// Where a file keeps its pictures: one of these, by its container.
struct PictureHolder {
  // The pointers are borrowed from the TagLib file and die with it. HolderOf sets at most one.
  TagLib::ID3v2::Tag* id3 = nullptr;
  TagLib::FLAC::File* flac = nullptr;
  TagLib::Ogg::XiphComment* xiph = nullptr;
  TagLib::MP4::Tag* mp4 = nullptr;
  TagLib::APE::Tag* ape = nullptr;
  TagLib::ASF::Tag* asf = nullptr;
};

// With `create`, a missing ID3v2 or APE tag is made where TagLib offers that, so a writer has
// somewhere to put pictures. Without it the holder may stay empty even for a known container. `f`
// must not be null.
PictureHolder HolderOf(TagLib::File* f, bool create) {
  namespace T = TagLib;
  PictureHolder h;
  if (auto* m = dynamic_cast<T::MPEG::File*>(f)) h.id3 = m->ID3v2Tag(create);
  else if (auto* w = dynamic_cast<T::RIFF::WAV::File*>(f)) h.id3 = w->ID3v2Tag();
  else if (auto* a = dynamic_cast<T::RIFF::AIFF::File*>(f)) h.id3 = a->tag();
  else if (auto* t = dynamic_cast<T::TrueAudio::File*>(f)) h.id3 = t->ID3v2Tag(create);
  else if (auto* fl = dynamic_cast<T::FLAC::File*>(f)) h.flac = fl;
  else if (auto* x = dynamic_cast<T::Ogg::XiphComment*>(f->tag())) h.xiph = x;
  else if (auto* m4 = dynamic_cast<T::MP4::File*>(f)) h.mp4 = m4->tag();
  else if (auto* wv = dynamic_cast<T::WavPack::File*>(f)) h.ape = wv->APETag(create);
  else if (auto* ap = dynamic_cast<T::APE::File*>(f)) h.ape = ap->APETag(create);
  else if (auto* mpc = dynamic_cast<T::MPC::File*>(f)) h.ape = mpc->APETag(create);
  else if (auto* asf = dynamic_cast<T::ASF::File*>(f)) h.asf = asf->tag();
  return h;
}

// Lets WriteTags word its note: a container with no place for pictures, or one that took only some
// of them.
bool CanHold(const PictureHolder& h) { return h.id3 || h.flac || h.xiph || h.mp4 || h.ape || h.asf; }

// APE items name the picture's role; the others number it.
const char* ApeKey(int type) {
  // Roles other than 3 and 4 collapse into one key: an artist picture of type 8 is written as
  // "Other" and reads back as type 0.
  return type == 3 ? "Cover Art (Front)" : type == 4 ? "Cover Art (Back)" : "Cover Art (Other)";
}

std::vector<Picture> PicturesOf(TagLib::File* f) {
  namespace T = TagLib;
  std::vector<Picture> out;
  // Reading must not add a tag, hence `false`.
  const PictureHolder h = HolderOf(f, false);
  auto fromFlac = [&out](const T::List<T::FLAC::Picture*>& list) {
    for (const T::FLAC::Picture* p : list)
      out.push_back({static_cast<int>(p->type()), Utf8(p->mimeType()), Utf8(p->description()), Bytes(p->data())});
  };
  if (h.id3) {
    for (const T::ID3v2::Frame* frame : h.id3->frameList("APIC"))
      if (auto* p = dynamic_cast<const T::ID3v2::AttachedPictureFrame*>(frame))
        out.push_back({static_cast<int>(p->type()), Utf8(p->mimeType()), Utf8(p->description()), Bytes(p->picture())});
  } else if (h.flac) {
    fromFlac(h.flac->pictureList());
  } else if (h.xiph) {
    fromFlac(h.xiph->pictureList());
  } else if (h.mp4 && h.mp4->contains("covr")) {
    for (const T::MP4::CoverArt& c : h.mp4->item("covr").toCoverArtList()) {
      const std::string data = Bytes(c.data());
      // A cover atom has neither role nor description, so each one counts as a front cover and its
      // type is told from the bytes.
      out.push_back({3, MimeOf(data), "", data});
    }
  } else if (h.ape) {
    for (const auto& [key, item] : h.ape->itemListMap()) {
      // TagLib keys this map in upper case however the file spells the item, hence capitals here
      // and mixed case in ApeKey.
      if (item.type() != T::APE::Item::Binary || Utf8(key).rfind("COVER ART", 0) != 0) continue;
      const ByteVector raw = item.binaryData();
      // The value is a description, a zero byte, then the image. With "cover.jpg" in front, the
      // zero is at 9 and the image starts at 10. An item without the zero is skipped.
      const int nul = raw.find('\0');
      if (nul < 0) continue;
      const std::string data = Bytes(raw.mid(static_cast<unsigned>(nul) + 1));
      const int type = Utf8(key) == "COVER ART (FRONT)" ? 3 : Utf8(key) == "COVER ART (BACK)" ? 4 : 0;
      out.push_back({type, MimeOf(data), Bytes(raw.mid(0, static_cast<unsigned>(nul))), data});
    }
  } else if (h.asf) {
    for (const T::ASF::Attribute& a : h.asf->attribute("WM/Picture")) {
      const T::ASF::Picture p = a.toPicture();
      if (p.isValid())
        out.push_back({static_cast<int>(p.type()), Utf8(p.mimeType()), Utf8(p.description()), Bytes(p.picture())});
    }
  }
  return out;
}

// Puts `pictures` in the holder in place of any there; returns how many it
// could not keep.
std::size_t PutPictures(const PictureHolder& h, const std::vector<Picture>& pictures) {
  namespace T = TagLib;
  std::size_t lost = 0;
  // The caller hands the new picture to addPicture, which takes ownership; nothing here deletes
  // it.
  auto flacPicture = [](const Picture& p) {
    auto* f = new T::FLAC::Picture;
    f->setType(static_cast<T::FLAC::Picture::Type>(p.type));
    f->setMimeType(FromUtf8(p.mime));
    f->setDescription(FromUtf8(p.description));
    f->setData(FromBytes(p.data));
    return f;
  };
  if (h.id3) {
    h.id3->removeFrames("APIC");
    for (const Picture& p : pictures) {
      auto* frame = new T::ID3v2::AttachedPictureFrame;
      frame->setType(static_cast<T::ID3v2::AttachedPictureFrame::Type>(p.type));
      frame->setMimeType(FromUtf8(p.mime));
      frame->setDescription(FromUtf8(p.description));
      frame->setPicture(FromBytes(p.data));
      // The tag owns the frame from here on.
      h.id3->addFrame(frame);
    }
  } else if (h.flac) {
    h.flac->removePictures();
    for (const Picture& p : pictures) h.flac->addPicture(flacPicture(p));
  } else if (h.xiph) {
    h.xiph->removeAllPictures();
    for (const Picture& p : pictures) h.xiph->addPicture(flacPicture(p));
  } else if (h.mp4) {
    T::MP4::CoverArtList covers;
    for (const Picture& p : pictures) {
      // The declared type wins; the bytes are consulted only when none is given.
      const std::string mime = p.mime.empty() ? MimeOf(p.data) : p.mime;
      const T::MP4::CoverArt::Format format = mime == "image/jpeg" ? T::MP4::CoverArt::JPEG
                                              : mime == "image/png" ? T::MP4::CoverArt::PNG
                                              : mime == "image/gif" ? T::MP4::CoverArt::GIF
                                              : mime == "image/bmp" ? T::MP4::CoverArt::BMP
                                                                    : T::MP4::CoverArt::Unknown;
      if (format == T::MP4::CoverArt::Unknown) {
        ++lost;
        continue;
      }
      covers.append(T::MP4::CoverArt(format, FromBytes(p.data)));
    }
    // With no usable cover the atom is removed, so that art already in the file does not outlive
    // the replacement.
    if (covers.isEmpty()) h.mp4->removeItem("covr");
    else h.mp4->setItem("covr", T::MP4::Item(covers));
  } else if (h.ape) {
    std::set<std::string> used;
    for (const char* key : {"Cover Art (Front)", "Cover Art (Back)", "Cover Art (Other)"}) h.ape->removeItem(key);
    for (const Picture& p : pictures) {
      const char* key = ApeKey(p.type);
      // The set compares the role's text. Pictures of types 3, 0 and 8 give Front, Other and Other
      // again, so the third is lost.
      if (!used.insert(key).second) {
        ++lost;  // APE keeps one picture of each role
        continue;
      }
      // Builds the layout PicturesOf takes apart: description, zero byte, image.
      ByteVector value = FromBytes(p.description);
      value.append('\0');
      value.append(FromBytes(p.data));
      h.ape->setData(key, value);
    }
  } else if (h.asf) {
    // addAttribute appends, so the old pictures have to go first.
    h.asf->removeItem("WM/Picture");
    for (const Picture& p : pictures) {
      T::ASF::Picture a;
      a.setType(static_cast<T::ASF::Picture::Type>(p.type));
      a.setMimeType(FromUtf8(p.mime));
      a.setDescription(FromUtf8(p.description));
      a.setPicture(FromBytes(p.data));
      h.asf->addAttribute("WM/Picture", T::ASF::Attribute(a));
    }
  } else {
    lost = pictures.size();
  }
  return lost;
}

// A FileRef over a duplicate of `fd`, which TagLib closes itself.
struct Opened {
  std::unique_ptr<TagLib::FileStream> stream;
  // Declared after `stream` so that it is destroyed first: the file inside still uses the stream,
  // which FileRef does not own.
  std::unique_ptr<TagLib::FileRef> ref;
  // Null both when opening failed and when TagLib does not know the container, so callers need
  // only this one test.
  TagLib::File* file() const { return ref && !ref->isNull() ? ref->file() : nullptr; }
};

Opened Open(int fd, bool readOnly) {
  TagLib::setDebugListener(&quiet);
  Opened o;
  const int own = dup(fd);
  if (own < 0) return o;
  // A duplicate shares its offset with `fd`, so this moves the caller's position too.
  lseek(own, 0, SEEK_SET);
  o.stream = std::make_unique<TagLib::FileStream>(own, readOnly);
  if (!o.stream->isOpen()) {
    // The stream did not take the descriptor over, so it would leak unless closed here.
    close(own);
    o.stream.reset();
    return o;
  }
  // `false` skips the audio properties, which nothing here uses.
  o.ref = std::make_unique<TagLib::FileRef>(o.stream.get(), false);
  return o;
}

std::string List(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  return text;
}

}  // namespace

Tags ReadTags(int fd) {
  Tags tags;
  const Opened in = Open(fd, true);
  TagLib::File* f = in.file();
  if (!f) return tags;
  const TagLib::PropertyMap properties = f->properties();
  for (const auto& [key, values] : properties) {
    const std::string name = Utf8(key);
    if (IsLoudnessKey(name)) {
      tags.dropped.push_back(name);
      continue;
    }
    std::vector<std::string>& list = tags.text[name];
    for (const String& v : values) list.push_back(Utf8(v));
  }
  tags.pictures = PicturesOf(f);
  return tags;
}

std::optional<std::vector<std::string>> WriteTags(int fd, const Tags& tags,
                                                  const std::optional<TrackLoudness>& loudness) {
  // Nullopt means nothing was written; an empty list, returned at the end, means everything was
  // kept. Dropped loudness keys alone do not count as tags.
  if (tags.empty() && !loudness) return std::nullopt;
  Opened out = Open(fd, false);
  TagLib::File* f = out.file();
  if (!f) return std::nullopt;
  std::vector<std::string> notes;
  TagLib::PropertyMap properties;
  for (const auto& [key, values] : tags.text) {
    TagLib::StringList list;
    for (const std::string& v : values) list.append(FromUtf8(v));
    // insert adds to the values of a key already present, so the loudness keys below stay single
    // only because ReadTags left the old ones out.
    properties.insert(FromUtf8(key), list);
  }
  if (loudness) {
    const bool opus = dynamic_cast<TagLib::Ogg::Opus::File*>(f) != nullptr;
    if (opus) {
      properties.insert("R128_TRACK_GAIN", TagLib::StringList(R128Text(loudness->integratedLufs)));
    } else {
      properties.insert("REPLAYGAIN_TRACK_GAIN", TagLib::StringList(ReplayGainText(loudness->integratedLufs)));
      properties.insert("REPLAYGAIN_TRACK_PEAK", TagLib::StringList(PeakText(loudness->peak)));
    }
  }
  // Replaces the text tags in memory and returns those the format cannot express.
  const TagLib::PropertyMap refused = f->setProperties(properties);
  std::vector<std::string> lostKeys;
  auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f);
  for (const auto& [key, values] : refused) {
    // MP4 keeps the keys that have no atom of their own as freeform atoms
    // (ReplayGain's among them), as taggers write them.
    if (mp4 && mp4->tag()) mp4->tag()->setItem("----:com.apple.iTunes:" + key, TagLib::MP4::Item(values));
    else lostKeys.push_back(Utf8(key));
  }
  const PictureHolder holder = HolderOf(f, true);
  // Runs even with no pictures to carry, since it also clears those the file holds.
  const std::size_t lostPictures = PutPictures(holder, tags.pictures);
  // A WAV file's INFO chunk is libsndfile's, written with the sound; TagLib
  // keeps only a year of its date, so only the ID3v2 chunk is written here.
  auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(f);
  // Until this call the changes exist only in memory. StripNone leaves the file's other tags in
  // place.
  const bool saved = wav ? wav->save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone) : f->save();
  // Returns before the notes on losses, which would describe tags that were never written.
  if (!saved) {
    notes.push_back("the tags could not be written; OUT holds the sound without them");
    return notes;
  }
  if (!lostKeys.empty()) notes.push_back("OUT's container keeps no " + List(lostKeys) + " tag" + (lostKeys.size() > 1 ? "s" : ""));
  if (lostPictures > 0)
    notes.push_back(std::to_string(lostPictures) + " of IN's " + std::to_string(tags.pictures.size()) +
                    " embedded picture" + (tags.pictures.size() > 1 ? "s" : "") + " not kept: " +
                    (CanHold(holder) ? "OUT's container keeps no more of that kind" : "OUT's container keeps none"));
  return notes;
}

std::string ReplayGainText(double integratedLufs) {
  char text[32];
  // A track at -14.79 LUFS gives -18 + 14.79, written "-3.21 dB".
  std::snprintf(text, sizeof text, "%.2f dB", -18.0 - integratedLufs);
  return text;
}

std::string PeakText(double peak) {
  char text[32];
  // Linear, not in dB: full scale is "1.000000".
  std::snprintf(text, sizeof text, "%.6f", peak);
  return text;
}

std::string R128Text(double integratedLufs) {
  // At -14.5 LUFS the gain is -8.5 dB, and -8.5 * 256 gives -2176.
  const double q78 = std::round((-23.0 - integratedLufs) * 256.0);
  // Clamp would let NaN through, and converting NaN to int is undefined.
  if (std::isnan(q78)) return "0";
  // Clamped while still a double: -200 LUFS gives 45312, which becomes 32767.
  return std::to_string(static_cast<int>(std::clamp(q78, -32768.0, 32767.0)));
}

}  // namespace enhance
