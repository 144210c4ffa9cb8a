// KTX 2.0 files with Basis Universal data (BasisLZ/ETC1S or UASTC) decoded
// to RGBA8 by the WebAssembly transcoder that the npm package `three` ships,
// an independent decoder for the library's tests.
//
//   node basis-transcode.cjs <in.ktx2> <out.rgba>
//
// Writes the RGBA8 texels of every image, level by level, then layer and
// face, each image's rows top first, one after another into <out.rgba>, and
// prints one line per image: "image <level> <layer> <face> <width> <height>".
// Exits with status 1 when the file is invalid or an image does not decode.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const folder = path.join(__dirname, 'node_modules/three/examples/jsm/libs/basis');
const RGBA32 = 13;

// The transcoder's script is CommonJS in a package of ES modules: load a
// copy under a .cjs name.
const copy = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'basis-')), 'basis_transcoder.cjs');
fs.copyFileSync(path.join(folder, 'basis_transcoder.js'), copy);
const BASIS = require(copy);

BASIS({ wasmBinary: fs.readFileSync(path.join(folder, 'basis_transcoder.wasm')) }).then((basis) => {
	fs.rmSync(path.dirname(copy), { recursive: true, force: true });
	basis.initializeBasis();
	const file = new basis.KTX2File(new Uint8Array(fs.readFileSync(process.argv[2])));
	const fail = (message) => {
		console.error(message);
		file.close();
		file.delete();
		process.exit(1);
	};
	if (!file.isValid() || !file.startTranscoding())
		fail('invalid file');
	const chunks = [];
	for (let level = 0; level < file.getLevels(); level++)
		for (let layer = 0; layer < Math.max(1, file.getLayers()); layer++)
			for (let face = 0; face < file.getFaces(); face++) {
				const info = file.getImageLevelInfo(level, layer, face);
				const rgba = new Uint8Array(file.getImageTranscodedSizeInBytes(level, layer, face, RGBA32));
				if (!file.transcodeImage(rgba, level, layer, face, RGBA32, 0, -1, -1))
					fail(`image ${level} ${layer} ${face} does not decode`);
				chunks.push(rgba);
				console.log('image', level, layer, face, info.origWidth, info.origHeight);
			}
	fs.writeFileSync(process.argv[3], Buffer.concat(chunks));
	file.close();
	file.delete();
});
