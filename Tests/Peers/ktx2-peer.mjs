// KTX 2.0 files through ktx-parse, an independent reader and writer, for the
// library's tests.
//
//   node ktx2-peer.mjs describe <file>         prints what ktx-parse reads,
//                                              one "name value..." line each
//   node ktx2-peer.mjs rewrite <in> <out>      reads <in> and writes it again,
//                                              keeping its KTXwriter value
//   node ktx2-peer.mjs create <kind> <out>     writes a file of its own: rgba8,
//                                              uastc or etc1s (see below)
import { readFileSync, writeFileSync } from 'node:fs';
import { createDefaultContainer, read, write } from 'ktx-parse';

// 32-bit FNV-1a of a byte array, as the tests compute it.
function fnv1a(bytes) {
	let hash = 0x811c9dc5;
	for (const b of bytes) hash = Math.imul(hash ^ b, 0x01000193) >>> 0;
	return hash;
}

// Byte i of a pattern that differs from level to level.
function pattern(count, seed) {
	const bytes = new Uint8Array(count);
	for (let i = 0; i < count; i++) bytes[i] = (seed + i * 7 + (i >> 3)) & 0xff;
	return bytes;
}

function describe(file) {
	const c = read(new Uint8Array(readFileSync(file)));
	const lines = [];
	const line = (...parts) => lines.push(parts.join(' '));
	for (const name of ['vkFormat', 'typeSize', 'pixelWidth', 'pixelHeight', 'pixelDepth', 'layerCount', 'faceCount',
		'levelCount', 'supercompressionScheme'])
		line(name, c[name]);
	c.levels.forEach((level, i) =>
		line('level', i, level.levelData.byteLength, level.uncompressedByteLength, fnv1a(level.levelData)));
	const d = c.dataFormatDescriptor[0];
	line('dfd', d.vendorId, d.descriptorType, d.versionNumber, d.colorModel, d.colorPrimaries,
		d.transferFunction, d.flags);
	line('dfdBlock', ...d.texelBlockDimension, ...d.bytesPlane);
	d.samples.forEach((s, i) =>
		line('sample', i, s.bitOffset, s.bitLength, s.channelType, ...s.samplePosition, s.sampleLower >>> 0,
			s.sampleUpper >>> 0));
	for (const [key, value] of Object.entries(c.keyValue))
		line('kv', key, typeof value === 'string' ? JSON.stringify(value) : `bytes:${value.byteLength}`);
	const g = c.globalData;
	if (g) {
		line('sgd', g.endpointCount, g.selectorCount, g.endpointsData.byteLength, g.selectorsData.byteLength,
			g.tablesData.byteLength, g.extendedData.byteLength, fnv1a(g.endpointsData), fnv1a(g.selectorsData),
			fnv1a(g.tablesData));
		g.imageDescs.forEach((image, i) =>
			line('image', i, image.imageFlags, image.rgbSliceByteOffset, image.rgbSliceByteLength,
				image.alphaSliceByteOffset, image.alphaSliceByteLength));
	}
	process.stdout.write(lines.join('\n') + '\n');
}

// Files made by ktx-parse alone. Each has level i filled with
// pattern(size, 10 * i + 1); the tests rebuild the same bytes.
//   rgba8: VK_FORMAT_R8G8B8A8_SRGB, 8 x 4, 3 levels.
//   uastc: UASTC RGBA, linear, 8 x 8, 2 levels of 16-byte blocks.
//   etc1s: BasisLZ, sRGB, 8 x 8, 2 levels; level i holds a colour slice of
//          12 - 7i bytes and an alpha slice of 6 - 3i bytes.
function create(kind) {
	const c = createDefaultContainer();
	const d = c.dataFormatDescriptor[0];
	const sample = (channelType, bitOffset, bitLength, lower, upper) => ({
		bitOffset, bitLength, channelType, samplePosition: [0, 0, 0, 0], sampleLower: lower, sampleUpper: upper,
	});
	c.keyValue.KTXorientation = 'rd';
	c.keyValue.KTXwriter = 'ktx-parse peer';
	if (kind === 'rgba8') {
		Object.assign(c, { vkFormat: 43, typeSize: 1, pixelWidth: 8, pixelHeight: 4 });
		Object.assign(d, { colorModel: 1, colorPrimaries: 1, transferFunction: 2, texelBlockDimension: [0, 0, 0, 0],
			bytesPlane: [4, 0, 0, 0, 0, 0, 0, 0] });
		d.samples = [sample(0, 0, 7, 0, 255), sample(1, 8, 7, 0, 255), sample(2, 16, 7, 0, 255),
			sample(31, 24, 7, 0, 255)];
		c.levels = [0, 1, 2].map((i) => {
			const size = Math.max(1, 8 >> i) * Math.max(1, 4 >> i) * 4;
			return { levelData: pattern(size, 10 * i + 1), uncompressedByteLength: size };
		});
	} else if (kind === 'uastc') {
		Object.assign(c, { vkFormat: 0, typeSize: 1, pixelWidth: 8, pixelHeight: 8 });
		Object.assign(d, { colorModel: 166, colorPrimaries: 1, transferFunction: 1, texelBlockDimension: [3, 3, 0, 0],
			bytesPlane: [16, 0, 0, 0, 0, 0, 0, 0] });
		d.samples = [sample(3, 0, 127, 0, 0xffffffff)];
		c.levels = [64, 16].map((size, i) => ({ levelData: pattern(size, 10 * i + 1), uncompressedByteLength: size }));
	} else if (kind === 'etc1s') {
		Object.assign(c, { vkFormat: 0, typeSize: 1, pixelWidth: 8, pixelHeight: 8, supercompressionScheme: 1 });
		Object.assign(d, { colorModel: 163, colorPrimaries: 1, transferFunction: 2, texelBlockDimension: [3, 3, 0, 0],
			bytesPlane: [0, 0, 0, 0, 0, 0, 0, 0] });
		d.samples = [sample(0, 0, 63, 0, 0xffffffff), sample(15, 64, 63, 0, 0xffffffff)];
		const imageDescs = [];
		c.levels = [0, 1].map((i) => {
			const rgb = 12 - 7 * i;
			const alpha = 6 - 3 * i;
			imageDescs.push({ imageFlags: 0, rgbSliceByteOffset: 0, rgbSliceByteLength: rgb,
				alphaSliceByteOffset: rgb, alphaSliceByteLength: alpha });
			return { levelData: pattern(rgb + alpha, 10 * i + 1), uncompressedByteLength: 0 };
		});
		// The selector bytes start with the two reserved bits clear.
		c.globalData = { endpointCount: 3, selectorCount: 2, imageDescs, endpointsData: pattern(5, 100),
			selectorsData: pattern(7, 112), tablesData: pattern(9, 120), extendedData: new Uint8Array(0) };
	} else {
		throw new Error(`unknown kind ${kind}`);
	}
	c.levelCount = c.levels.length;
	return c;
}

const [command, first, second] = process.argv.slice(2);
if (command === 'describe') describe(first);
else if (command === 'rewrite')
	writeFileSync(second, write(read(new Uint8Array(readFileSync(first))), { keepWriter: true }));
else if (command === 'create') writeFileSync(second, write(create(first), { keepWriter: true }));
else throw new Error(`unknown command ${command}`);
