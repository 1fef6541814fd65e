/*
 * Describes media files one after another, as JSON lines or as the decoder's own text dump. The
 * decoder libraries are loaded first, then a single decoder opens each file in turn, and the
 * record functions read from whichever file it has open. JSON is put together as plain strings
 * from the inside out: stream and file records become finished objects, which are then set
 * unquoted into the outer one. A failure is noted in the exit status and the loop moves on to the
 * next file.
 */
#include "ProbeFiles.h"

#include <charconv>
#include <exception>

#include "media/FFDecode.h"
#include "media/FFLoad.h"
#include "platform/Text.h"

namespace rvn::probe {
namespace {

// Without a precision, to_chars writes the shortest text that reads back as the same double, such
// as 23.5, and does so independently of the locale. It adds no terminating zero, so the string is
// cut at result.ptr.
std::string JsonNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Members of one JSON object, written in the order they are added.
class TJsonObject {
  public:
    TJsonObject& Add(const char* key, const std::string& value) { return Raw(key, JsonString(value)); }
    TJsonObject& Add(const char* key, const char* value) { return Raw(key, JsonString(value)); }
    TJsonObject& Add(const char* key, int64_t value) { return Raw(key, std::to_string(value)); }
    // Without this overload an int would be ambiguous between the int64_t and float ones.
    TJsonObject& Add(const char* key, int value) { return Raw(key, std::to_string(value)); }
    TJsonObject& Add(const char* key, float value) { return Raw(key, JsonNumber(value)); }
    // Written as a quoted string with both parts intact, such as "16:9" or "30000/1001". Nothing
    // is divided, so a zero denominator does no harm and no precision is lost.
    TJsonObject& Add(const char* key, AVRational value, char separator) {
        return Add(key, std::to_string(value.num) + separator + std::to_string(value.den));
    }
    // All the Add overloads end here. The json argument goes in unescaped, so it must already be a
    // valid JSON value. An empty text_ marks the first member, which gets no comma; a key added
    // twice is written twice.
    TJsonObject& Raw(const char* key, const std::string& json) {
        text_ += (text_.empty() ? "" : ",") + JsonString(key) + ":" + json;
        return *this;
    }
    std::string Text() const { return "{" + text_ + "}"; }

  private:
    std::string text_;
};

// The chain runs on a temporary that lives until the end of the full expression, and Text returns
// a new string, so nothing refers to the object afterwards.
std::string FileRecord(const TFileStreamInfo& info) {
    return TJsonObject()
        .Add("StartTime", info.StartTime)
        .Add("Duration", info.Duration)
        .Add("BitRate", info.BitRate)
        .Add("Year", info.Year)
        .Add("Track", info.Track)
        .Add("Title", info.Title)
        .Add("Author", info.Author)
        .Add("Copyright", info.Copyright)
        .Add("Comment", info.Comment)
        .Add("Album", info.Album)
        .Add("Genre", info.Genre)
        .Text();
}

void AddStreamInfo(TJsonObject& record, const TStreamInfo& info) {
    record.Add("Language", info.Language)
        .Add("CodecName", info.CodecName)
        .Add("StartTime", info.StartTime)
        .Add("StartTimeUS", info.StartTimeUS)
        .Add("Duration", info.Duration)
        .Add("DurationUS", info.DurationUS)
        .Add("BitRate", info.BitRate);
}

// Needs a loaded file and an index below StreamCount, as the stream array is read without a check.
// A stream that is neither video nor audio, or whose details cannot be read, still gets a record
// with its index and type.
std::string StreamRecord(TFFDecoder& decoder, int index) {
    TJsonObject record;
    record.Add("index", index);
    const AVMediaType type = decoder.FormatContext()->streams[index]->codecpar->codec_type;
    const char* typeName = av_get_media_type_string(type);
    // av_get_media_type_string returns null for a type it does not know.
    record.Add("type", typeName ? typeName : "unknown");
    if (TVideoStreamInfo v; type == AVMEDIA_TYPE_VIDEO && decoder.GetStreamVideoInfo(index, v)) {
        AddStreamInfo(record, v);
        record.Add("FrameHeight", v.FrameHeight)
            .Add("FrameWidth", v.FrameWidth)
            .Add("SampleAspect", v.SampleAspect)
            .Add("DisplayAspect", v.DisplayAspect)
            .Add("SAR", v.SAR, ':')
            .Add("DAR", v.DAR, ':')
            .Add("PixelFormat", v.PixelFormat)
            .Add("FrameRate", v.FrameRate, '/');
    } else if (TAudioStreamInfo a; type == AVMEDIA_TYPE_AUDIO && decoder.GetStreamAudioInfo(index, a)) {
        AddStreamInfo(record, a);
        record.Add("Channels", a.Channels)
            .Add("SampleRate", a.SampleRate)
            .Add("SampleFormat", a.SampleFormat);
    }
    return record.Text();
}

std::string JsonDescription(TFFDecoder& decoder, const std::string& file) {
    TFileStreamInfo info;
    decoder.GetFileInfo(info);
    std::string streams;
    for (int i = 0; i < decoder.StreamCount(); ++i)
        streams += (i ? "," : "") + StreamRecord(decoder, i);
    // The two nested records go through Raw because Add would turn them into quoted strings.
    return TJsonObject()
        .Add("file", file)
        .Add("format", decoder.GetInputFormatName())
        .Add("size", decoder.FileSize())
        .Raw("info", FileRecord(info))
        .Raw("streams", "[" + streams + "]")
        .Text();
}

// The dump's lines end in "\r\n" for its readers; a terminal wants "\n".
std::string TerminalText(std::string text) {
    // Drops the '\r' and keeps the '\n'. Each pass shortens the text by one character, so the loop
    // ends; a '\r' with no '\n' after it stays.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

} // namespace

int DescribeFiles(const std::vector<std::string>& files, bool json, std::ostream& out, std::ostream& errors) {
    if (!FFLoader().LoadLibs(DecoderLibraries)) {
        errors << FFLoader().LastError() << "\n";
        return 1;
    }
    int status = 0;
    TFFDecoder decoder;
    for (const std::string& file : files) {
        // A file the component cannot describe costs that file, never the run.
        try {
            if (!decoder.LoadFile(file)) {
                errors << decoder.LastError() << "\n";
                status = 1;
                continue;
            }
            // The whole text is built before any of it is written, so an exception while
            // describing a file leaves no partial record on out.
            out << (json ? JsonDescription(decoder, file) + "\n"
                         : TerminalText(decoder.GetFormatInfoText()) + "\n\n");
        } catch (const std::exception& e) {
            errors << file << ": " << e.what() << "\n";
            status = 1;
        }
    }
    return status;
}

} // namespace rvn::probe
