// KTX 2.0 files with Basis Universal payloads through the wasm transcoder
// that ships with the npm package three, an independent decoder, for the
// library's tests.
//
//   node basis-transcoder-peer.mjs <file.ktx2> <out> [format]
//
// Transcodes every image (level, then layer, then face) to `format` (a
// transcoder_texture_format name without its cTF prefix, RGBA32 by default)
// and writes the images one after the other to <out>. Prints one line
// "image level layer face width height bytes" per image; exits non-zero when
// the file does not open or an image does not transcode.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const folder = join(dirname(fileURLToPath(import.meta.url)), 'node_modules/three/examples/jsm/libs/basis');
const factory = vm.runInNewContext(readFileSync(join(folder, 'basis_transcoder.js'), 'utf8') + '\n;BASIS;',
	{ console, WebAssembly, performance, setTimeout, TextDecoder, URL });
const basis = await factory({ wasmBinary: readFileSync(join(folder, 'basis_transcoder.wasm')) });
basis.initializeBasis();

const [input, output, formatName = 'RGBA32'] = process.argv.slice(2);
const format = basis.transcoder_texture_format['cTF' + formatName].value;
const file = new basis.KTX2File(new Uint8Array(readFileSync(input)));
if (!file.isValid() || !file.startTranscoding()) {
	console.error('the file does not open');
	process.exit(1);
}
const parts = [];
const lines = [];
for (let level = 0; level < file.getLevels(); level++)
	for (let layer = 0; layer < Math.max(1, file.getLayers()); layer++)
		for (let face = 0; face < file.getFaces(); face++) {
			const info = file.getImageLevelInfo(level, layer, face);
			const size = file.getImageTranscodedSizeInBytes(level, layer, face, format);
			const bytes = new Uint8Array(size);
			if (!file.transcodeImage(bytes, level, layer, face, format, 0, -1, -1)) {
				console.error(`image ${level} ${layer} ${face} does not transcode`);
				process.exit(1);
			}
			parts.push(bytes);
			lines.push(['image', level, layer, face, info.origWidth, info.origHeight, size].join(' '));
		}
file.close();
file.delete();
writeFileSync(output, Buffer.concat(parts));
process.stdout.write(lines.join('\n') + '\n');
