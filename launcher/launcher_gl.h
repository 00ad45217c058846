// The few GL entry points the launcher itself calls (textures, read-back),
// fetched through SDL from the current context; the screens draw through
// ImGui's own loader.
#pragma once
#include <GL/glcorearb.h>

struct LauncherGl {
    PFNGLGENTEXTURESPROC GenTextures;
    PFNGLDELETETEXTURESPROC DeleteTextures;
    PFNGLBINDTEXTUREPROC BindTexture;
    PFNGLTEXPARAMETERIPROC TexParameteri;
    PFNGLTEXIMAGE2DPROC TexImage2D;
    PFNGLPIXELSTOREIPROC PixelStorei;
    PFNGLREADPIXELSPROC ReadPixels;
    PFNGLGETTEXIMAGEPROC GetTexImage;
    PFNGLGETERRORPROC GetError;
};

// Null when no context is current or the driver lacks an entry point.
const LauncherGl* launcher_gl();
