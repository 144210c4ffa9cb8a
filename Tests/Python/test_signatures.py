"""Argument names, defaults and docstrings that scripts rely on (keyword
calls, help text), read from the signatures the module shows."""
import re

import pytest

import VorlunePy as vp


def split_top_level(text):
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        depth += c in "[(" and 1 or (c in "])" and -1 or 0)
        if c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    parts.append(text[start:].strip())
    return [p for p in parts if p]


def overloads(func, name):
    """[(arguments, docstring)] per overload; arguments as "name" or "name=default"."""
    doc = func.__doc__
    found = []
    pattern = re.compile(r"^(?:\d+\. )?%s\(([^\n]*)\) -> [^\n]*\n\n(.*?)(?=\n\n\d+\. %s\(|\Z)" % (name, name),
                         re.M | re.S)
    for match in pattern.finditer(doc):
        args = []
        for part in split_top_level(match.group(1)):
            arg_name = part.split(":")[0].strip()
            if arg_name == "self":
                continue
            default = part.split(" = ", 1)[1] if " = " in part else None
            args.append(arg_name if default is None else f"{arg_name}={default}")
        found.append((args, match.group(2).rstrip("\n")))
    return found


MODULE_FUNCTIONS = [
    ("GetFormatBitsPerPixel", [["u64PixelFormat"]],
     ["Returns the number of bits per pixel for the specified pixel format."]),
    ("GetFormatMinimumDimensions", [["u64PixelFormat"]],
     ["Returns the minimum dimensions for a given pixel format as a tuple [x,y,z]."]),
    ("CreatePixelFormatID", [["channel"]] * 4,
     ["Creates a 1 channel 64 bit pixel format ID from a tuple of [VorluneChannelName, channel width].\n"
      "The channel width should be in the range 1 -> 32"] +
     [f"Creates a {n} channel 64 bit pixel format ID from tuples of [VorluneChannelName, channel width].\n"
      "The channel width should be in the range 1 -> 32" for n in (2, 3, 4)]),
    ("TextureDataOffset", [["x", "y", "width"], ["x", "y", "z", "width", "height"]],
     ["Calculates the offset value into texture data. (2D)", "Calculates the offset value into texture data. (3D)"]),
    ("PixelFormatHasPackedData", [["pixelFormat", "type"]],
     ["Returns true if the supplied pixel format is a packed type, such as RGB565."]),
    ("PixelFormatIsCompressedType", [["pixelFormat"]],
     ["Return true if the supplied pixel format is a compressed format"]),
]


@pytest.mark.parametrize("name, args, docs", MODULE_FUNCTIONS, ids=[n for n, *_ in MODULE_FUNCTIONS])
def test_module_function_signatures(name, args, docs):
    found = overloads(getattr(vp, name), name)
    assert [a for a, _ in found] == args
    assert [d for _, d in found] == docs


CONSTRUCTORS = [
    (vp.KELTextureHeader, [
        ([], "Creates a new texture header with default parameters."),
        (["pixelFormat", "width", "height", "depth=1", "numMipMaps=1", "numArrayMembers=1", "numFaces=1",
          "colourSpace=<ColourSpace.sRGB: 1>", "channelType=<VariableType.UnsignedByteNorm: 0>",
          "preMultiplied=False"], "Creates a new texture header using the supplied parameters."),
        (["rhsTextureHeader"], "Creates a new texture header from a KELTextureHeader"),
    ]),
    (vp.KELTexture, [
        (["header"], "Creates a new texture based on a KELTextureHeader"),
        (["header", "textureData"],
         "Creates a new texture based on a KELTextureHeader and copies the supplied texture data."),
        (["rawData"], "Creates a new texture from raw data that includes a header structure,\n"
                      "meta data and texture data as laid out in a file.\n"
                      "This functionality is primarily for user defined file loading.\n"
                      "Header may be any version of the KEL file format."),
        (["filePath"], "Creates a new texture from a file.\n"
                       "Accepted file formats are: KEL, KTX, KTX2, ASTC, DDS, BASIS,\n"
                       "PNG, JPEG, BMP, TGA, GIF, HDR, PSD, PPM, PGM and PIC"),
        (["rhsTexture"], "Creates a copy of the supplied texture."),
    ]),
]


@pytest.mark.parametrize("cls, expected", CONSTRUCTORS, ids=["KELTextureHeader", "KELTexture"])
def test_constructor_signatures(cls, expected):
    assert overloads(cls.__init__, "__init__") == expected


# Methods whose arguments have names scripts use, with their defaults.
METHOD_ARGUMENTS = {
    "GetTextureWidth": ["mipLevel"], "GetTextureHeight": ["mipLevel"], "GetTextureDepth": ["mipLevel"],
    "GetTextureSize": ["mipLevel=-1", "allSurfaces=True", "allFaces=True"],
    "GetTextureDataSize": ["mipLevel=-1", "allSurfaces=True", "allFaces=True"],
    "SetTextureChannelType": ["channelType"], "SetTextureColourSpace": ["colourSpace"],
    "SetTextureD3DFormat": ["d3dFormat"], "SetTextureDXGIFormat": ["dxgiFormat"],
    "SetTextureOGLFormat": ["oglFormat"], "SetTextureOGLESFormat": ["oglesFormat"],
    "SetTextureVulkanFormat": ["vulkanFormat"], "SetTexturePixelFormat": ["u64Format"],
    "SetTextureWidth": ["width"], "SetTextureHeight": ["height"], "SetTextureDepth": ["depth"],
    "SetTextureNumArrayMembers": ["numMembers"], "SetTextureNumMIPLevels": ["numMIPLevels"],
    "SetTextureNumFaces": ["numFaces"], "SetTextureOrientation": ["orientation"],
    "SetTextureIsFileCompressed": ["isFileCompressed"], "SetTextureIsPreMultiplied": ["isPreMultiplied"],
    "SetTextureBumpMap": ["bumpScale", "bumpOrder"], "SetTextureAtlas": ["atlasData"],
    "SetTextureCubeMapOrder": ["cubeMapOrder"],
    "SetTextureBorder": ["borderWidth", "borderHeight", "borderDepth"],
    "TextureHasMetaData": ["key", "devFOURCC=55330123"], "GetMetaDataBlock": ["key", "devFOURCC=55330123"],
    "AddMetaData": ["data", "key", "devFOURCC=55330123"], "RemoveMetaData": ["key", "devFOURCC=55330123"],
    "GetTextureData": ["MIPLevel=0", "arrayMember=0", "faceNumber=0", "ZSlice=0"],
    "AddPaddingMetaData": ["padding"],
    "SaveSurfaceToImageFile": ["filePath", "MIPLevel=0", "arrayMember=0", "face=0", "ZSlice=0"],
    "PreMultiplyAlpha": [],
    "Resize": ["newWidth", "newHeight", "newDepth", "resizeMode"],
    "ResizeCanvas": ["newWidth", "newHeight", "newDepth", "xOffset", "yOffset", "zOffset"],
    "Rotate": ["axis", "clockwise"], "Flip": ["axis"], "Border": ["borderX", "borderY", "borderZ"],
    "GenerateMIPMaps": ["filterMode", "mipMapsToDo=-1"],
    "EquiRectToCubeMap": ["filter"],
    "CopyChannels": ["sourceTexture", "destinationChannels", "sourceChannels"],
    "GenerateDiffuseIrradianceCubeMap": ["sampleCount", "mapSize"],
    "GeneratePreFilteredSpecularCubeMap": ["sampleCount", "mapSize", "numMipLevelsToDiscard",
                                           "zeroRoughnessIsExternal"],
    "Transcode": ["pixelFormat", "channelType", "colourspace", "quality=<CompressorQuality.KELTCNormal: 3>",
                  "doDither=False", "maxRange=1.0", "maxThreads=0"],
    "Bleed": [], "GenerateNormalMap": ["fScale", "channelOrder"], "ColourMIPMaps": [],
}


@pytest.mark.parametrize("name, args", METHOD_ARGUMENTS.items(), ids=METHOD_ARGUMENTS.keys())
def test_method_arguments(name, args):
    cls = vp.KELTextureHeader if hasattr(vp.KELTextureHeader, name) else vp.KELTexture
    assert [a for a, _ in overloads(getattr(cls, name), name)] == [args]


def test_set_channels_overloads_integer_values_first():
    found = overloads(vp.KELTexture.SetChannels, "SetChannels")
    assert found == [(["channels", "values"], "Sets the specified channels to the integer values specified in "
                                              "\"values\"."),
                     (["channels", "values"], "Sets the specified channels to the float values specified in "
                                              "\"values\".")]
    assert "numpy.uint32" in vp.KELTexture.SetChannels.__doc__.split("2. ")[0]


def test_save_to_file_overloads():
    found = overloads(vp.KELTexture.SaveToFile, "SaveToFile")
    assert [a for a, _ in found] == [["filePath"], ["filePath", "api"]]
    assert found[0][1].startswith("Saves the texture to a given file path. File type will be determined by the "
                                  "extension present in the string.\nValid extensions are: KEL, KTX, KTX2, ASTC, "
                                  "DDS, BASIS and h.\n")
    assert found[1][1] == ("Saves the texture to a file, stripping any extensions specified and appending.kel.\n"
                           "This function is for legacy support only and saves out to KEL Version 2 file.\n"
                           "The target api must be specified in order to save to this format.")


HEADER_METHODS = """
GetTextureBitsPerPixel GetTextureChannelCount GetTextureChannelType GetColourSpace GetTextureWidth GetTextureHeight
GetTextureDepth GetTextureSize GetTextureDataSize GetTextureOrientation GetTextureOpenGLFormat
GetTextureOpenGLESFormat GetTextureVulkanFormat GetTextureD3DFormat GetTextureDXGIFormat GetTextureFormatMinDims
GetTextureMetaDataSize GetTextureIsPreMultiplied GetTextureIsFileCompressed GetTextureIsBumpMap
GetTextureBumpMapScale GetNumTextureAtlasMembers GetTextureAtlasData GetTextureNumMipMapLevels GetTextureNumFaces
GetTextureNumArrayMembers GetTextureCubeMapOrder GetTextureBumpMapOrder GetTexturePixelFormat
TextureHasPackedChannelData SetTextureChannelType SetTextureColourSpace SetTextureD3DFormat SetTextureDXGIFormat
SetTextureOGLFormat SetTextureOGLESFormat SetTextureVulkanFormat SetTexturePixelFormat SetTextureWidth
SetTextureHeight SetTextureDepth SetTextureNumArrayMembers SetTextureNumMIPLevels SetTextureNumFaces
SetTextureOrientation SetTextureIsFileCompressed SetTextureIsPreMultiplied GetTextureBorder SetTextureBumpMap
SetTextureAtlas SetTextureCubeMapOrder SetTextureBorder TextureHasMetaData GetMetaDataBlock AddMetaData
RemoveMetaData""".split()


def test_header_methods_in_registration_order():
    assert [n for n in vars(vp.KELTextureHeader) if not n.startswith("_")] == HEADER_METHODS
    assert set(HEADER_METHODS) <= set(dir(vp.KELTexture))
    texture_methods = [n for n in vars(vp.KELTexture) if not n.startswith("_")]
    # Every method the class has, in the order of this list; methods still to
    # come are skipped.
    assert texture_methods == [n for n in TEXTURE_METHODS if n in texture_methods]


TEXTURE_METHODS = """
GetTextureData AddPaddingMetaData SaveToFile SaveSurfaceToImageFile Resize ResizeCanvas Rotate Flip Border
PreMultiplyAlpha Bleed SetChannels CopyChannels GenerateNormalMap GenerateMIPMaps ColourMIPMaps Transcode
EquiRectToCubeMap GenerateDiffuseIrradianceCubeMap GeneratePreFilteredSpecularCubeMap""".split()


# Docstrings of the operations that name what they do.
OPERATION_DOCSTRINGS = {
    "PreMultiplyAlpha": "Multiplies the colour channels of a texture by its alpha channel.",
    "Resize": "Resizes the texture to new specified dimensions.",
    "ResizeCanvas": "Resizes the canvas of a texture to new specified dimensions.\n"
                    "Offset area is filled with transparent black colour.",
    "Rotate": "Rotates a texture by 90 degrees around the given axis.",
    "Flip": "Flips a texture on a given axis.",
    "Border": "Adds a mirrored border to a texture.",
    "GenerateMIPMaps": "Generates the MIP-map levels of a texture from its first level.",
    "EquiRectToCubeMap": "Creates a cubemap with six faces from an equirectangular \nprojected texture.The input must "
                         "have an aspect ratio of 2:1,\ni.e.the width must be exactly twice the height.",
    "CopyChannels": ("Copies the specified channels from \"textureSource\" into \"textureDestination\".\n"
                     "\"textureSource\" is not modified so it is possible to use the same texture as both input "
                     "and output.\n"
                     "When using the same texture as source and destination, channels are preserved between "
                     "swaps\n"
                     "e.g. copying Red to Green and then Green to Red will result in the two channels trading "
                     "places correctly.\n"
                     "Channels in \"destinationChannels\" are set to the value of the channels in "
                     "\"sourceChannels\"."),
    "Bleed": "Allows a texture's colours to run into any fully transparent areas.",
    "GenerateNormalMap": "Generates a Normal Map from a given height map. Assumes the red channel has the height "
                         "values.\nBy default outputs to red / green / blue = x / y / z, this can be overridden by "
                         "specifying a channel order in channelOrder.\nThe channels specified will output to red / "
                         "green / blue / alpha in that order. So \"xyzh\" maps x to red, y to green, z to blue\nand "
                         "h to alpha. 'h' is used to specify that the original height map data should be preserved "
                         "in the given channel.",
    "ColourMIPMaps": "Colours a texture's MIPMap levels with different colours for debugging purposes.\nMIP levels "
                     "are coloured in the following repeating pattern : Red, Green, Blue, Cyan, Magentaand Yellow",
    "GenerateDiffuseIrradianceCubeMap": "Generates a mipmapped diffuse irradiance texture from a cubemap\nenvironment "
                                        "map, to be used\tprimarily with physically based rendering (PBR) "
                                        "techniques.\nThe texture must be a cubemap, the width must equal height, "
                                        "and the depth must equal 1.",
    "GeneratePreFilteredSpecularCubeMap": "Generates a prefiltered specular irradiance texture from a\ncubemap "
                                          "environment map, to be used\tprimarily with physically based rendering "
                                          "(PBR) techniques.\nEach Mip level of the specular map is blurred by a "
                                          "roughness value between 0 and 1.\nThe texture must be a cubemap, the "
                                          "width must equal height, and the depth must equal 1.",
}


@pytest.mark.parametrize("name, doc", OPERATION_DOCSTRINGS.items(), ids=OPERATION_DOCSTRINGS.keys())
def test_operation_docstrings(name, doc):
    assert [d for _, d in overloads(getattr(vp.KELTexture, name), name)] == [doc]
