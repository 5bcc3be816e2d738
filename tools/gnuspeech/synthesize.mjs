// Speaks with GnuSpeech for make_training_audio.py. Reads one job a line on
// standard input, as JSON {"text", "voice", "tempo", "out"}, writes the WAVE
// file and answers with a line "ok" (or "error: ..."), so that one process
// serves many clips.
import { writeFile } from 'fs/promises'
import { createInterface } from 'readline'
import { synthesize } from '@echogarden/gnuspeech-wasm'

for await (const line of createInterface({ input: process.stdin })) {
  if (!line.trim()) continue
  try {
    const job = JSON.parse(line)
    const { audioData } = await synthesize(job.text, { voice: job.voice, controlRate: 250, tempo: job.tempo })
    await writeFile(job.out, audioData)
    process.stdout.write('ok\n')
  } catch (e) {
    process.stdout.write(`error: ${String(e).replace(/\n/g, ' ')}\n`)
  }
}
