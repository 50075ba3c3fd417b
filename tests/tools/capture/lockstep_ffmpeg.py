#!/usr/bin/env python3
# A stand-in for ffmpeg as the capture runs it (pictures as YUV4MPEG2 on standard
# input, raw 16-bit stereo sound at 44100 Hz on descriptor 3, the output file
# last), stricter than ffmpeg about time: it takes the two streams strictly side
# by side, each picture and then the sound up to its time and no further, and
# fails when a picture has come before its sound (the sound up to the picture's
# time, to within one sample frame, must already be in its pipe). ffmpeg waits
# for that sound instead; a capture that sends it only later can hang there.
# Writes the counts and the digests of what it read as the output.
import array, fcntl, hashlib, os, sys, termios

video, sound = os.fdopen(0, "rb", buffering=0), os.fdopen(3, "rb", buffering=0)


def read_exactly(stream, n):
    chunks, got = [], 0
    while got < n:
        chunk = stream.read(min(n - got, 1 << 20))
        if not chunk:
            break
        chunks.append(chunk)
        got += len(chunk)
    return b"".join(chunks)


def waiting(fd):
    n = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, n)
    return n[0]


header = b""
while not header.endswith(b"\n"):
    c = video.read(1)
    if not c:
        sys.exit("no stream header")
    header += c
fields = {w[:1]: w[1:] for w in header.split()[1:]}
width, height = int(fields[b"W"]), int(fields[b"H"])
num, den = (int(x) for x in fields[b"F"].split(b":"))
frame_bytes = width * height * 3 // 2
pictures, sound_digest = hashlib.sha256(), hashlib.sha256()
frames = sound_frames = 0
while True:
    mark = read_exactly(video, 6)
    if not mark:
        break
    if mark != b"FRAME\n":
        sys.exit("not a frame at picture %d" % frames)
    data = read_exactly(video, frame_bytes)
    if len(data) != frame_bytes:
        sys.exit("picture %d cut short" % frames)
    pictures.update(data)
    # The sound up to this picture's time.
    due = frames * den * 44100 // num - 1
    if due > sound_frames:
        if sound_frames + waiting(3) // 4 < due:
            sys.exit("picture %d came before its sound: %d sound frames read, %d waiting, %d due" %
                     (frames, sound_frames, waiting(3) // 4, due))
        chunk = read_exactly(sound, 4 * (due - sound_frames))
        sound_digest.update(chunk)
        sound_frames += len(chunk) // 4
    frames += 1
while True:
    rest = sound.read(65536)
    if not rest:
        break
    sound_digest.update(rest)
    sound_frames += len(rest) // 4
with open(sys.argv[-1], "w") as out:
    out.write("%d %d %s %s\n" % (frames, sound_frames, pictures.hexdigest(), sound_digest.hexdigest()))
