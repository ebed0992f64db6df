// Voice clip decoders: AMR (narrow and wide band) and MP3 to PCM WAV files.
//
// Paths are UTF-8. Each call writes a 16-bit PCM WAV file (a plain 44-byte
// header) to a temporary name in the target's folder and renames it into
// place only when the whole clip decoded, so a target that exists is a
// complete file. A damaged frame ends the decode without a file. Decoded
// audio is capped at ten minutes.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum VoxmillResult {
    VOXMILL_OK = 0,
    VOXMILL_BAD_ARGUMENT = 1,
    VOXMILL_CANNOT_READ = 2,     // source missing or unreadable
    VOXMILL_UNKNOWN_FORMAT = 3,  // not an AMR file (magic) / no MP3 frames
    VOXMILL_BAD_DATA = 4,        // a damaged or truncated frame, or no audio
    VOXMILL_TOO_LONG = 5,        // beyond the length or size cap
    VOXMILL_CANNOT_WRITE = 6,    // temporary file or rename failed
};

// "#!AMR\n" files decode with the narrow-band decoder (8 kHz), "#!AMR-WB\n"
// files with the wide-band one (16 kHz); both give mono.
int DecodeAMRFileToWAVEFile(const char* amrPath, const char* wavPath);
// MPEG audio through mpg123 with 16-bit output forced, at the stream's own
// rate and channel count.
int DecodeMP3ToWAV(const char* mp3Path, const char* wavPath);

#ifdef __cplusplus
}
#endif

// The cap on decoded length, in seconds.
#define VOXMILL_MAX_SECONDS 600
